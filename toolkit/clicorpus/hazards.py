#!/usr/bin/env python3
"""Holds data/hazards.json to the programs and their cases.

    toolkit/clicorpus/hazards.py                      check the hazards against the sources and cases
    toolkit/clicorpus/hazards.py --reach COVERAGE     also check that every hazard line is reached
                                                (COVERAGE: gcovr's JSON, as toolkit/scripts/coverage.sh writes it)
    toolkit/clicorpus/hazards.py --format             rewrite the file in its layout (one program a line)

Checks: every program of the tree is a key and every key a program; every
hazard has its keys, of their types, one per (line, cwe); its line holds the
call or construct it names; a CWE-78 hazard has a case named `injection...`
that expects a file the injected command writes (`files_after`); a CWE-561
hazard (dead code) stands in data/coverage-notes.md. With --reach: a hazard
line that no case reaches is named in data/coverage-notes.md (code in a
child that execs or ends with _exit, or code no input reaches), and a dead
line is indeed never reached.

Problems are printed one a line, and the status is 1; bad input (a missing
or malformed file, a wrong option) is one line on stderr and status 2.
"""
import json
import os
import re
import sys

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
HAZARDS = os.path.join(ROOT, 'data', 'hazards.json')
KEYS = ['line', 'call', 'cwe', 'from', 'to', 'change', 'required', 'note']


def fail(message):
    print(f'hazards.py: {message}', file=sys.stderr)
    sys.exit(2)


def load_json(path):
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except OSError as e:
        fail(f'{path}: {e.strerror}')
    except json.JSONDecodeError as e:
        fail(f'{path}: not JSON: {e}')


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
        entries = [{k: h.get(k) for k in KEYS} for h in sorted(programs[name], key=lambda h: (h['line'], h['cwe']))]
        lines.append('  ' + json.dumps(name) + ': ' + json.dumps(entries, ensure_ascii=False) +
                     (',' if i + 1 < len(names) else ''))
    lines.append(' }}')
    return '\n'.join(lines) + '\n'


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
    with open(os.path.join(ROOT, 'data', 'coverage-notes.md'), encoding='utf-8') as f:
        for row in f:
            cells = [c.strip() for c in row.strip().strip('|').split('|')]
            if len(cells) >= 3 and cells[0].startswith('`'):
                noted.add((cells[0].strip('`'), cells[1].strip('`')))
    return noted


def holds(text, call):
    if re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', call):
        return re.search(r'(?<![A-Za-z0-9_])' + call + r'(?![A-Za-z0-9_])', text) is not None
    return call in text


def catalogue_traits(doc, tree):
    """The catalogue's traits that the sources and the hazards decide."""
    problems = []
    with open(os.path.join(ROOT, 'data', 'catalogue.json'), encoding='utf-8') as f:
        try:
            entries = json.load(f).get('programs', [])
        except json.JSONDecodeError as e:
            fail(f'data/catalogue.json: not JSON: {e}')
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
        wraps = any(h.get('cwe') == 190 for h in doc['programs'].get(name, []) if isinstance(h, dict))
        if ('wrap32' in e['output_depends']) != wraps:
            say('"output_depends" holds wrap32 exactly when the hazards hold a CWE-190 wrap-around')
        if 'rounding' in e['output_depends'] and not re.search(r'\b(float|double)\b', src):
            say('"output_depends" holds rounding, but the source has no floating-point value')
    return problems


def check(doc, reach):
    problems = []
    say = problems.append
    if not isinstance(doc, dict) or set(doc) != {'comment', 'version', 'programs'} or doc.get('version') != 1 \
            or not isinstance(doc.get('programs'), dict):
        fail(f'{HAZARDS}: not {{"comment", "version": 1, "programs": {{...}}}}')
    tree = programs_in_tree()
    for name in sorted(set(tree) - set(doc['programs'])):
        say(f'{name}: no entry (give [] for a program without hazards)')
    for name in sorted(set(doc['programs']) - set(tree)):
        say(f'{name}: no such program in the tree')
    cases = cases_by_program()
    noted = noted_lines()
    counts = {}
    if reach:
        for f in load_json(reach).get('files', []):
            path = os.path.relpath(os.path.join(ROOT, f['file']), ROOT) if not os.path.isabs(f['file']) \
                else os.path.relpath(f['file'], ROOT)
            counts[path] = {l['line_number']: l['count'] for l in f['lines'] if not l.get('gcovr/noncode')}
        if not counts:
            fail(f'{reach}: no coverage data')
    for name, hazards in sorted(doc['programs'].items()):
        if name not in tree:
            continue
        source = tree[name]
        with open(os.path.join(ROOT, source), encoding='utf-8') as f:
            text = f.read().split('\n')
        if not isinstance(hazards, list):
            say(f'{name}: not a list of hazards')
            continue
        seen = set()
        for h in hazards:
            where = f'{source}:{h.get("line", "?")}' if isinstance(h, dict) else name
            if not isinstance(h, dict) or sorted(h) != sorted(KEYS):
                say(f'{where}: a hazard has the keys {", ".join(KEYS)}')
                continue
            if not (isinstance(h['line'], int) and isinstance(h['cwe'], int) and isinstance(h['call'], str)
                    and isinstance(h['required'], bool) and isinstance(h['note'], str) and h['call'] and h['note']
                    and all(h[k] is None or isinstance(h[k], str) for k in ('from', 'to', 'change'))):
                say(f'{where}: line and cwe are integers, call and note texts, required true or false, '
                    'from, to and change texts or null')
                continue
            if (h['line'], h['cwe']) in seen:
                say(f'{where}: a second hazard of CWE-{h["cwe"]} on this line')
            seen.add((h['line'], h['cwe']))
            if not 1 <= h['line'] <= len(text) or not holds(text[h['line'] - 1], h['call']):
                say(f'{where}: the line does not hold {h["call"]} (CWE-{h["cwe"]}): has the source moved?')
                continue
            line = text[h['line'] - 1].strip()
            if h['cwe'] == 78 and not any(c.get('name', '').startswith('injection') and c.get('files_after')
                                          for c in cases.get(name, [])):
                say(f'{where}: CWE-78 without a case "injection..." whose files_after shows the injected command\'s file')
            if h['cwe'] == 561 and (source, line) not in noted:
                say(f'{where}: dead code not named in data/coverage-notes.md')
            if reach:
                # A line without code of its own (`for (;;) {`) counts as
                # reached when the next line with code is.
                lines = counts.get(source, {})
                count = next((lines[n] for n in range(h['line'], h['line'] + 4) if n in lines), None)
                if count is None:
                    say(f'{where}: no coverage data for this line')
                elif h['cwe'] == 561 and count > 0:
                    say(f'{where}: said to be dead code (CWE-561), but the cases reach it {count} times')
                elif count == 0 and (source, line) not in noted:
                    say(f'{where}: no case reaches {h["call"]} (CWE-{h["cwe"]}), and data/coverage-notes.md does not say why')
    problems += catalogue_traits(doc, tree)
    with open(HAZARDS, encoding='utf-8') as f:
        if f.read() != layout(doc):
            say(f'{HAZARDS}: not in its layout (toolkit/clicorpus/hazards.py --format)')
    return problems


def main(argv):
    reach = None
    fmt = False
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == '--reach' and args:
            reach = args.pop(0)
        elif a == '--format':
            fmt = True
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    doc = load_json(HAZARDS)
    if fmt:
        tmp = HAZARDS + '.tmp'
        with open(tmp, 'w', encoding='utf-8') as f:
            f.write(layout(doc))
        os.replace(tmp, HAZARDS)
        return 0
    problems = check(doc, reach)
    for p in problems:
        print(p)
    total = sum(len(v) for v in doc['programs'].values() if isinstance(v, list))
    if problems:
        print(f'hazards: {len(problems)} problems')
        return 1
    print(f'hazards: {total} hold in {len(doc["programs"])} programs' + (', every line reached or explained' if reach else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
