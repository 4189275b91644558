"""Reading result sets (what `clicorpus measure` writes): a set is read only
once it holds to the schema of result sets, data/results.schema.json, so
that what reads it never meets a value of another kind."""
from clicorpus import context

SCHEMA = "clicorpus-results/1"


class BadSet(Exception):
    """A set that cannot be read, in one line naming the file."""


_validator = []


def schema_problem(doc):
    """Where and how `doc` breaks the schema of result sets, in one line;
    None when it holds."""
    if not _validator:
        try:
            import jsonschema
        except ImportError:
            raise BadSet("python3-jsonschema is not installed: it checks the sets before they are read")
        path = context.data("results.schema.json")
        try:
            schema = context.read_json(path, "the schema of result sets")
        except context.Unreadable as e:
            raise BadSet(str(e))
        _validator.append((jsonschema, jsonschema.validators.validator_for(schema)(schema)))
    jsonschema, validator = _validator[0]
    error = jsonschema.exceptions.best_match(validator.iter_errors(doc))
    if error is None:
        return None
    where = "/".join(str(k) for k in error.absolute_path) or "the top level"
    message = error.message if len(error.message) <= 160 else error.message[:157] + "..."
    return f"at {where}: {message}"


def load(path, reader):
    """The set in the file `path`, checked against the schema; `reader` (the
    tool's name) says who cannot read another schema's sets."""
    try:
        doc = context.read_json(path)
    except context.Unreadable as e:
        raise BadSet(str(e))
    if not isinstance(doc, dict) or "schema" not in doc:
        raise BadSet(f"{path}: not a result set (no \"schema\")")
    if doc["schema"] != SCHEMA:
        raise BadSet(f"{path}: schema {doc['schema']!r}, {reader} reads {SCHEMA!r}")
    problem = schema_problem(doc)
    if problem:
        raise BadSet(f"{path}: not a valid result set: {problem}")
    return doc
