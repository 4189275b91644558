"""Exports the corpus's hazards (its ground truth) as a SARIF 2.1.0 log, so
that an analyser's SARIF can be compared with it by standard tooling.

    clicorpus sarif [-o FILE]     write the log (default: standard output)
    clicorpus sarif --check       the log validates against the SARIF 2.1.0
                                  schema (data/sarif-2.1.0.schema.json), and
                                  data/hazards.sarif is the log the hazards give

One run; a rule per CWE id; a result per hazard: its first place is its
location, the others its related locations (each with its role), its data
path a code flow through its places; the hazard's id is the result's
fingerprint "clicorpus/v1", its accepted other kinds, whether the program
needs it and its data path are in the result's properties; each program's
source is an artifact with its SHA-256 (the pin the hazards were checked
against). Paths are relative to the corpus's root, uriBaseId SRCROOT.

Exit status: 0 written or valid, 1 not valid or out of date (one line each),
2 bad usage or input (one line on standard error).
"""
import json
import os
import stat
import sys
import tempfile

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

SCHEMA = context.data('sarif-2.1.0.schema.json')
BASELINE = context.data('hazards.sarif')

# Short names of the kinds the hazards are of.
CWE_NAMES = {
    20: 'Improper Input Validation', 73: 'External Control of File Name or Path',
    78: 'OS Command Injection', 88: 'Argument Injection', 99: 'Resource Injection',
    190: 'Integer Overflow or Wraparound', 197: 'Numeric Truncation Error',
    200: 'Exposure of Sensitive Information', 252: 'Unchecked Return Value',
    330: 'Use of Insufficiently Random Values', 367: 'Time-of-check Time-of-use Race Condition',
    377: 'Insecure Temporary File', 426: 'Untrusted Search Path', 561: 'Dead Code',
    571: 'Expression is Always True', 587: 'Assignment of a Fixed Address to a Pointer',
    682: 'Incorrect Calculation', 704: 'Incorrect Type Conversion or Cast',
    775: 'Missing Release of File Descriptor or Handle after Effective Lifetime',
    835: 'Loop with Unreachable Exit Condition',
}


def fail(message):
    print(f'sarif: {message}', file=sys.stderr)
    sys.exit(2)


def location(source, place, artifact, message=None):
    loc = {'physicalLocation': {
        'artifactLocation': {'uri': source, 'uriBaseId': 'SRCROOT', 'index': artifact},
        'region': {'startLine': place['line'], 'startColumn': place['column'], 'endLine': place['end_line'],
                   'snippet': {'text': place['code']}}}}
    if message:
        loc['message'] = {'text': message}
    return loc


def code_flow(h, source, artifact):
    path = h['path']
    steps = '; '.join(s['name'] for s in path['steps'])
    flow = []
    for i, p in enumerate(h['places']):
        what = [f'{p["role"]}: {p["call"]}']
        if i == 0 and path['source']:
            what.append(f'from {path["source"]["kind"]} {path["source"]["name"]}')
        if i == len(h['places']) - 1:
            if steps:
                what.append(f'through {steps}')
            if path['sink']:
                what.append(f'into {path["sink"]["kind"]} {path["sink"]["name"]}')
        flow.append({'location': location(source, p, artifact, ', '.join(what)),
                     'importance': 'essential'})
    return {'threadFlows': [{'locations': flow}]}


def export(doc):
    if not isinstance(doc, dict) or doc.get('version') != 2 or not isinstance(doc.get('programs'), dict):
        fail('hazards file: not version 2 (clicorpus hazards checks it)')
    programs = sorted(doc['programs'].items())
    artifacts = [{'location': {'uri': e['source'], 'uriBaseId': 'SRCROOT'}, 'sourceLanguage': 'cplusplus',
                  'hashes': {'sha-256': e['sha256']}, 'roles': ['analysisTarget']} for _, e in programs]
    cwes = sorted({h['cwe'] for _, e in programs for h in e['hazards']})
    rules = [{'id': f'CWE-{c}', 'name': CWE_NAMES.get(c, f'CWE-{c}'),
              'shortDescription': {'text': CWE_NAMES.get(c, f'CWE-{c}')},
              'helpUri': f'https://cwe.mitre.org/data/definitions/{c}.html'} for c in cwes]
    index = {c: i for i, c in enumerate(cwes)}
    results = []
    for a, (name, entry) in enumerate(programs):
        for h in sorted(entry['hazards'], key=lambda h: (h['places'][0]['line'], h['cwe'], h['id'])):
            first, *rest = h['places']
            result = {
                'ruleId': f'CWE-{h["cwe"]}', 'ruleIndex': index[h['cwe']], 'kind': 'fail', 'level': 'warning',
                'message': {'text': f'{h["call"]}: {h["note"]}'},
                'locations': [location(entry['source'], first, a, first['role'])],
                'fingerprints': {'clicorpus/v1': h['id']},
                'properties': {'program': name, 'accepted': [f'CWE-{c}' for c in h['accepted']],
                               'required': h['required'], 'path': h['path']},
            }
            if rest:
                result['relatedLocations'] = [dict(location(entry['source'], p, a, p['role']), id=i)
                                              for i, p in enumerate(rest, 1)]
            if h['path'] is not None:
                result['codeFlows'] = [code_flow(h, entry['source'], a)]
            results.append(result)
    return {'$schema': 'https://docs.oasis-open.org/sarif/sarif/v2.1.0/os/schemas/sarif-schema-2.1.0.json',
            'version': '2.1.0',
            'runs': [{'tool': {'driver': {'name': 'clicorpus-hazards', 'version': str(doc['version']),
                                          'informationUri': 'https://cwe.mitre.org/', 'rules': rules}},
                      'originalUriBaseIds': {'SRCROOT': {'description': {'text': 'the root of the corpus\'s sources'}}},
                      'artifacts': artifacts, 'columnKind': 'unicodeCodePoints', 'results': results}]}


def text_of(log):
    return json.dumps(log, indent=1, ensure_ascii=False) + '\n'


def validate(log):
    try:
        import jsonschema
    except ImportError:
        fail('python3-jsonschema is missing (Debian: python3-jsonschema)')
    validator = jsonschema.Draft7Validator(context.read_json(SCHEMA, 'schema'))
    return [f'{"/".join(str(x) for x in e.absolute_path) or "(top)"}: {e.message}'
            for e in validator.iter_errors(log)]


def write(path, text):
    """Writes text to path: a regular file (or none) is replaced atomically;
    anything else (a FIFO, a device) is written in place."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        info = None
    except OSError as e:
        fail(f'-o {path}: {e.strerror}')
    if info is not None and not stat.S_ISREG(info.st_mode):
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(dir=folder, prefix='.sarif.')
    except OSError as e:
        fail(f'-o {path}: {e.strerror}')
    with os.fdopen(fd, 'w', encoding='utf-8') as f:
        f.write(text)
    os.chmod(tmp, 0o644)
    os.replace(tmp, os.path.realpath(path))


@context.reports_unreadable('sarif')
def main(argv: list[str]) -> int:
    out, check = None, False
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == '-o' and args:
            out = args.pop(0)
        elif a == '--check':
            check = True
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    log = export(context.read_hazards())
    if check:
        problems = validate(log)
        if not os.path.exists(BASELINE):
            problems.append(f'{BASELINE}: missing (write it with: clicorpus sarif -o data/hazards.sarif)')
        else:
            with open(BASELINE, encoding='utf-8') as f:
                saved = f.read()
            if saved != text_of(log):
                problems.append(f'{BASELINE}: not the log the hazards give (write it anew with: '
                                'clicorpus sarif -o data/hazards.sarif)')
        for p in problems:
            print(p)
        results = len(log['runs'][0]['results'])
        print(f'sarif: {results} results, {len(log["runs"][0]["tool"]["driver"]["rules"])} rules: '
              + ('valid and up to date' if not problems else f'{len(problems)} problems'))
        return 1 if problems else 0
    text = text_of(log)
    if out:
        write(out, text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
