#!/usr/bin/env python3
"""Holds data/hazards.json to the programs and their cases.

    clicorpus hazards                      check the hazards against the sources and cases
    clicorpus hazards --reach COVERAGE     also check that every hazard line is reached
                                                (COVERAGE: gcovr's JSON, as toolkit/scripts/coverage.sh writes it)
    clicorpus hazards --format             rewrite the file in its layout (one hazard a line)
    clicorpus hazards --pin NAME...        record the present source of these programs as the one
                                                their hazards describe (after re-checking them by hand)
    clicorpus hazards --self-test          shift every place one line up and down, and add a line
                                                to a program without hazards: each must fail the check

Checks: every program of the tree is a key and every key a program; its
source is the one its hazards were checked against (the pin: the SHA-256 of
the source); every hazard has its keys, of their types (data/hazards.schema.json),
a unique id; each of its places holds, in code (comments and literals aside),
the call or construct the hazard names at the place's column, and the place's
code is the line's; a CWE-78 hazard has a case named `injection...`
that expects a file the injected command writes (`files_after`); a CWE-561
hazard (dead code) stands in data/coverage-notes.md. With --reach: a hazard
line that no case reaches is named in data/coverage-notes.md (code in a
child that execs or ends with _exit, or code no input reaches), and a dead
line is indeed never reached.

Problems are printed one a line, and the status is 1; bad input (a missing
or malformed file, a wrong option) is one line on stderr and status 2.
"""
import hashlib
import json
import os
import re
import sys

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
HAZARDS = context.data('hazards.json')
KEYS = ['id', 'cwe', 'accepted', 'call', 'places', 'path', 'required', 'note']
PLACE_KEYS = ['line', 'column', 'end_line', 'role', 'call', 'code']
SCHEMA = context.data('hazards.schema.json')


def fail(message):
    print(f'hazards.py: {message}', file=sys.stderr)
    sys.exit(2)


def programs_in_tree():
    """program name -> source path relative to the root: <family folder>/<program>.cpp"""
    found = {}
    for folder in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, folder)
        if folder.startswith('.') or folder in ('tests', 'build', 'cmake', 'data', 'toolkit', 'docs') or not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith('.cpp'):
                found[name[:-4]] = f'{folder}/{name}'
    return found


def layout(doc):
    programs = doc['programs']
    lines = ['{"comment": ' + json.dumps(doc['comment'], ensure_ascii=False) + ',',
             ' "version": ' + json.dumps(doc['version']) + ',', ' "programs": {']
    names = sorted(programs)
    for i, name in enumerate(names):
        entry = programs[name]
        hazards = sorted(entry['hazards'], key=lambda h: (h['places'][0]['line'], h['cwe'], h['id']))
        head = '  ' + json.dumps(name) + ': {"source": ' + json.dumps(entry['source']) + ', "sha256": ' + \
            json.dumps(entry['sha256']) + ', "hazards": ['
        tail = ']}' + (',' if i + 1 < len(names) else '')
        if not hazards:
            lines.append(head + tail)
            continue
        lines.append(head)
        for j, h in enumerate(hazards):
            h = {k: h.get(k) for k in KEYS}
            h['places'] = [{k: p.get(k) for k in PLACE_KEYS} for p in h['places']]
            lines.append('    ' + json.dumps(h, ensure_ascii=False) + (',' if j + 1 < len(hazards) else ''))
        lines.append('  ' + tail)
    lines.append(' }}')
    return '\n'.join(lines) + '\n'


def code_only(text, literals=False):
    """The source with comments and (unless literals) the insides of string
    and character literals blanked out, in the same lines and columns: what
    the compiler reads as code."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(''.join(ch if ch == '\n' else ' ' for ch in text[i:j]))
            i = j
        elif c in '"\'' and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a digit separator
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            inside = text[i + 1:min(j, n)] if literals else ' ' * (min(j, n) - i - 1)
            out.append(c + inside + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def cases_by_program():
    """program -> list of its cases, as the runner reads them (tables expanded)"""
    of = {}
    try:
        for c in context.expanded_cases():
            of.setdefault(c['program'], []).append(c['case'])
    except context.CasesUnreadable as e:
        fail(str(e))
    return of


def noted_lines():
    """(source, line text) pairs named in data/coverage-notes.md"""
    noted = set()
    with open(context.data('coverage-notes.md'), encoding='utf-8') as f:
        for row in f:
            cells = [c.strip() for c in row.strip().strip('|').split('|')]
            if len(cells) >= 3 and cells[0].startswith('`'):
                noted.add((cells[0].strip('`'), cells[1].strip('`')))
    return noted


def call_at(code, call):
    """The 1-based columns at which the code of a line holds the call or
    construct (a name as a whole word, an operator as it is written)."""
    if re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', call):
        pattern = r'(?<![A-Za-z0-9_])' + call + r'(?![A-Za-z0-9_])'
    else:
        pattern = re.escape(call)
    return [m.start() + 1 for m in re.finditer(pattern, code)]


def squeeze(code):
    return ' '.join(code.split())


def catalogue_traits(doc, tree):
    """The catalogue's traits that the sources and the hazards decide."""
    problems = []
    entries = context.read_json(context.data('catalogue.json'), 'catalogue').get('programs', [])
    for e in entries:
        name = e.get('name')
        if name not in tree or not all(k in e for k in ('helpers', 'libc_env', 'output_depends', 'shape')):
            continue  # the runner's Catalogue tests report such entries
        with open(os.path.join(ROOT, tree[name]), encoding='utf-8') as f:
            src = f.read()
        say = lambda what: problems.append(f'catalogue: {name}: {what}')
        helpers = sorted(set(re.findall(r'^(?:static\s+)?[A-Za-z_][\w:<>\s*&]*?\b([A-Za-z_]\w*)\s*\([^;]*\)\s*\{',
                                        src, re.M)) - {'main'})
        if sorted(e['helpers']) != helpers:
            say(f'"helpers" is {e["helpers"]}, the source defines {helpers}')
        # exec*p reads PATH unless the name holds a slash; tempnam reads TMPDIR; getopt POSIXLY_CORRECT
        env = set()
        def named(first):  # a literal, or an array initialised with one
            literal = re.search(r'\b' + re.escape(first) + r'\[\]\s*=\s*"([^"]*)"', src)
            return literal.group(1) if literal else first
        if any('/' not in named(m) for m in re.findall(r'\bexec[lv]p\s*\(\s*"?([^",]*)', src)):
            env.add('PATH')
        if re.search(r'\btempnam\s*\(', src):
            env.add('TMPDIR')
        if re.search(r'\bgetopt\s*\(', src):
            env.add('POSIXLY_CORRECT')
        if sorted(e['libc_env']) != sorted(env):
            say(f'"libc_env" is {e["libc_env"]}, the calls in the source read {sorted(env)}')
        if ('path-lookup' in e['shape']) != ('PATH' in env):
            say('"shape" says path-lookup exactly when the C library reads PATH for it')
        if ('forks-without-exec' in e['shape'] or 'leaves-children' in e['shape']) and not re.search(r'\bfork\s*\(', src):
            say('"shape" has a child, but the source never forks')
        if 'replaces-itself' in e['shape'] and (re.search(r'\bfork\s*\(', src) or not re.search(r'\bexec\w*\s*\(', src)):
            say('"shape" says it replaces itself, but the source forks or never execs')
        wraps = any(h.get('cwe') == 190 for h in doc['programs'].get(name, {}).get('hazards', [])
                    if isinstance(h, dict))
        if ('wrap32' in e['output_depends']) != wraps:
            say('"output_depends" holds wrap32 exactly when the hazards hold a CWE-190 wrap-around')
        if 'rounding' in e['output_depends'] and not re.search(r'\b(float|double)\b', src):
            say('"output_depends" holds rounding, but the source has no floating-point value')
    return problems


def check_program(name, entry, source, text, cases, noted, counts, ids):
    """The problems of one program's hazards against its source text."""
    problems = []
    say = problems.append
    code = code_only(text).split('\n')
    written = code_only(text, literals=True).split('\n')
    lines = text.split('\n')
    hazards = entry['hazards']
    seen = set()
    for h in hazards:
        first = h['places'][0]['line']
        where = f'{source}:{first}'
        if h['id'] in ids:
            say(f'{where}: the id {h["id"]} is taken twice')
        ids.add(h['id'])
        key = (first, h['cwe'])
        if key in seen:
            say(f'{where}: a second hazard of CWE-{h["cwe"]} on this line')
        seen.add(key)
        for p in h['places']:
            at = f'{source}:{p["line"]}:{p["column"]}'
            if not 1 <= p['line'] <= p['end_line'] <= len(lines):
                say(f'{at}: {h["id"]}: the place is not inside the source (lines 1 to {len(lines)})')
                continue
            if p['column'] not in call_at(code[p['line'] - 1], p['call']):
                say(f'{at}: {h["id"]}: the code there does not hold {p["call"]} (CWE-{h["cwe"]}): '
                    'has the source moved?')
                continue
            if squeeze(written[p['line'] - 1]) != p['code']:
                say(f'{at}: {h["id"]}: the line\'s code is not the place\'s "code": has the source moved?')
                continue
        line = lines[first - 1].strip() if 1 <= first <= len(lines) else ''
        if h['cwe'] == 78 and not any(c.get('name', '').startswith('injection') and c.get('files_after')
                                      for c in cases.get(name, [])):
            say(f'{where}: CWE-78 without a case "injection..." whose files_after shows the injected command\'s file')
        if h['cwe'] == 561 and (source, line) not in noted:
            say(f'{where}: dead code not named in data/coverage-notes.md')
        if counts is not None:
            # A line without code of its own (`for (;;) {`) counts as
            # reached when the next line with code is.
            reached = counts.get(source, {})
            count = next((reached[n] for n in range(first, first + 4) if n in reached), None)
            if count is None:
                say(f'{where}: no coverage data for this line')
            elif h['cwe'] == 561 and count > 0:
                say(f'{where}: said to be dead code (CWE-561), but the cases reach it {count} times')
            elif count == 0 and (source, line) not in noted:
                say(f'{where}: no case reaches {h["call"]} (CWE-{h["cwe"]}), and data/coverage-notes.md does not say why')
    if hashlib.sha256(text.encode('utf-8')).hexdigest() != entry['sha256']:
        say(f'{source}: changed since its hazards were checked (the pin differs): re-check its hazards, '
            f'then record the source with: clicorpus hazards --pin {name}')
    return problems


def check_shape(doc):
    """The file against its schema: a list of problems."""
    try:
        import jsonschema
    except ImportError:
        fail('python3-jsonschema is missing (Debian: python3-jsonschema)')
    schema = context.read_json(SCHEMA, 'schema')
    validator = jsonschema.Draft7Validator(schema)
    return [f'{HAZARDS}: {"/".join(str(x) for x in e.absolute_path) or "(top)"}: {e.message}'
            for e in sorted(validator.iter_errors(doc), key=lambda e: list(map(str, e.absolute_path)))]


def check(doc, reach):
    problems = check_shape(doc)
    if problems:
        return problems
    say = problems.append
    tree = programs_in_tree()
    for name in sorted(set(tree) - set(doc['programs'])):
        say(f'{name}: no entry (give "hazards": [] for a program without hazards)')
    for name in sorted(set(doc['programs']) - set(tree)):
        say(f'{name}: no such program in the tree')
    cases = cases_by_program()
    noted = noted_lines()
    counts = None
    if reach:
        counts = {}
        for f in context.read_json(reach).get('files', []):
            path = os.path.relpath(os.path.join(ROOT, f['file']), ROOT) if not os.path.isabs(f['file']) \
                else os.path.relpath(f['file'], ROOT)
            counts[path] = {l['line_number']: l['count'] for l in f['lines'] if not l.get('gcovr/noncode')}
        if not counts:
            fail(f'{reach}: no coverage data')
    ids = set()
    for name, entry in sorted(doc['programs'].items()):
        if name not in tree:
            continue
        if entry['source'] != tree[name]:
            say(f'{name}: "source" is {entry["source"]}, the tree has {tree[name]}')
        with open(os.path.join(ROOT, tree[name]), encoding='utf-8') as f:
            text = f.read()
        problems += check_program(name, entry, tree[name], text, cases, noted, counts, ids)
    problems += catalogue_traits(doc, tree)
    with open(HAZARDS, encoding='utf-8') as f:
        if f.read() != layout(doc):
            say(f'{HAZARDS}: not in its layout (clicorpus hazards --format)')
    return problems


def self_test(doc):
    """Every place moved one line up or down, and a line added at the top of
    a program without hazards, must each fail the check. Returns the
    changes that passed."""
    tree = programs_in_tree()
    cases, noted = cases_by_program(), noted_lines()
    passed, tried = [], 0
    for name, entry in sorted(doc['programs'].items()):
        with open(os.path.join(ROOT, tree[name]), encoding='utf-8') as f:
            text = f.read()
        if not entry['hazards']:
            tried += 1
            if not check_program(name, entry, tree[name], '\n' + text, cases, noted, None, set()):
                passed.append(f'{tree[name]}: a blank line added at the top passes')
            continue
        for i, h in enumerate(entry['hazards']):
            for j, _ in enumerate(h['places']):
                for shift in (-1, 1):
                    moved = json.loads(json.dumps(entry))
                    place = moved['hazards'][i]['places'][j]
                    place['line'] += shift
                    place['end_line'] += shift
                    tried += 1
                    if not check_program(name, moved, tree[name], text, cases, noted, None, set()):
                        passed.append(f'{tree[name]}:{place["line"] - shift}: {h["id"]} moved {shift:+d} line passes')
    return tried, passed


def pin(doc, names):
    tree = programs_in_tree()
    for name in names:
        if name not in doc['programs'] or name not in tree:
            fail(f'--pin: no program {name}')
        doc['programs'][name]['sha256'] = sha256(os.path.join(ROOT, tree[name]))


def write_layout(doc):
    tmp = HAZARDS + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(layout(doc))
    os.replace(tmp, HAZARDS)


@context.reports_unreadable('hazards.py')
def main(argv):
    reach = None
    fmt = False
    test = False
    pins = None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == '--reach' and args:
            reach = args.pop(0)
        elif a == '--format':
            fmt = True
        elif a == '--self-test':
            test = True
        elif a == '--pin':
            pins, args = args, []
            if not pins:
                fail('--pin needs the names of the programs whose sources were re-checked')
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    doc = context.read_hazards()
    if fmt or pins:
        shape = check_shape(doc)
        if shape:
            fail(shape[0])
        if pins:
            pin(doc, pins)
        write_layout(doc)
        return 0
    if test:
        shape = check_shape(doc)
        if shape:
            fail(shape[0])
        tried, passed = self_test(doc)
        for p in passed:
            print(p)
        print(f'hazards self-test: {tried} changes, {tried - len(passed)} caught, {len(passed)} passed unnoticed')
        return 1 if passed else 0
    problems = check(doc, reach)
    for p in problems:
        print(p)
    total = sum(len(v['hazards']) for v in doc['programs'].values())
    if problems:
        print(f'hazards: {len(problems)} problems')
        return 1
    print(f'hazards: {total} hold in {len(doc["programs"])} programs' + (', every line reached or explained' if reach else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
