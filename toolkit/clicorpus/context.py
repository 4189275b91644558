"""Where the runner, the programs and the corpus's data are, for every tool.

The `clicorpus` command sets these in the environment from where it stands:
a build folder's command names that build, an installed one its prefix. A
module run straight from the source tree (`toolkit/clicorpus/x.py`) falls
back to the tree it is in and its `build/default`.
"""
import json
import os
import shutil

TOOLKIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_TREE = os.path.dirname(TOOLKIT)


def _get(name, fallback):
    value = os.environ.get(name)
    return value if value else fallback


def source():
    """The source tree, or None when installed without one."""
    tree = os.environ.get("CLICORPUS_SOURCE", SOURCE_TREE)
    return tree if tree and os.path.isdir(os.path.join(tree, "toolkit", "scripts")) else None


def build():
    """The build folder the command belongs to, or None (installed)."""
    if "CLICORPUS_BUILD" in os.environ:
        return os.environ["CLICORPUS_BUILD"] or None
    tree = source()
    return os.path.join(tree, "build", "default") if tree else None


def data(*parts):
    """A path in the corpus's data: cases/, catalogue.json, hazards.json, schemas."""
    return os.path.join(_get("CLICORPUS_DATA", os.path.join(SOURCE_TREE, "data")), *parts)


class Unreadable(Exception):
    """A file a tool reads is missing, unreadable or not JSON; the message is
    its one line, which the tool prints after its own name (status 2)."""


def read_json(path, what=None):
    """The JSON document in PATH. WHAT names the file in the message
    ("hazards file /x/hazards.json: ..."); without it the path alone does."""
    where = f"{what} {path}" if what else path
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        raise Unreadable(f"{where}: cannot read: no such file") from None
    except OSError as e:
        raise Unreadable(f"{where}: cannot read: {e.strerror}") from None
    except ValueError as e:  # not JSON, or not UTF-8
        raise Unreadable(f"{where}: malformed JSON: {e}") from None


def reports_unreadable(tool):
    """A tool's main(argv) whose Unreadable becomes the line `TOOL: message`
    on standard error and status 2."""
    import functools
    import sys

    def wrap(main):
        @functools.wraps(main)
        def reporting(argv):
            try:
                return main(argv)
            except Unreadable as e:
                print(f"{tool}: {e}", file=sys.stderr)
                return 2
        return reporting
    return wrap


def read_hazards():
    """The hazards (data/hazards.json), as the file holds them."""
    return read_json(data("hazards.json"), "hazards file")


def runner(build_dir=None):
    """The reference-case runner of BUILD_DIR, or of this command's build or installation."""
    if build_dir:
        return os.path.join(build_dir, "toolkit", "clicorpus-cases")
    if os.environ.get("CLICORPUS_RUNNER"):
        return os.environ["CLICORPUS_RUNNER"]
    b = build()
    return os.path.join(b, "toolkit", "clicorpus-cases") if b else shutil.which("clicorpus-check")


def programs():
    """The folder of programs this command checks by default."""
    if os.environ.get("CLICORPUS_BIN"):
        return os.environ["CLICORPUS_BIN"]
    b = build()
    return os.path.join(b, "bin") if b else None


def command():
    """How to name this command in a message so that it runs where the user is."""
    return _get("CLICORPUS_COMMAND", "clicorpus")


class CasesUnreadable(Exception):
    """The runner could not export the cases; the message is its one line."""


def expanded_cases(runner_path=None, cases=None):
    """Every case as the runner reads it (tables and programs expanded), as a
    list of {"program", "name", "file", "line", "case"}: the tools read the
    case format only through the runner."""
    import subprocess
    runner_path = runner_path or runner()
    if not runner_path or not os.access(runner_path, os.X_OK):
        raise CasesUnreadable(f"{runner_path or 'the runner'}: no runner to read the cases with (build it first)")
    command = [runner_path, "--export-cases"] + (["--cases", cases] if cases else [])
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        lines = r.stderr.strip().splitlines()
        raise CasesUnreadable(lines[-1] if lines else f"{runner_path} --export-cases failed ({r.returncode})")
    return json.loads(r.stdout)["cases"]
