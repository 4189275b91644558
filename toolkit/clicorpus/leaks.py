"""Shows the files left open to the process end (CWE-775 hazards) in the
system calls the programs make: every case of the chosen programs runs under
`strace -f` (through trace-check.py and its wrapper), and a descriptor that
the program's own process opened on a file and has not closed when it calls
exit_group is a file left open.

    clicorpus leaks [--build DIR] [--programs REGEX | --hazards-only] [--traces DIR]

--build     the build whose runner and programs run (default: build/default)
--programs  only the programs whose names match (default: every program with
            a CWE-775 hazard, and every program whose catalogue entry reads
            or writes a file)
--hazards-only  only the programs with a CWE-775 hazard
--traces    judge the traces that `trace-check.py --keep DIR` kept instead of
            running the cases

Prints, for every CWE-775 hazard of the programs traced, the cases' traces
that show a file left open. A hazard that no trace shows is a failure unless
the lines where it leaves the file are ones no input reaches (named in
data/coverage-notes.md); so is a trace that shows a file left open in a
program without a CWE-775 hazard (one line each, status 1). Bad input is one
line on stderr and status 2.
"""
import os
import re
import subprocess
import sys
import tempfile
import shutil

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context, trace  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))


def fail(message):
    print(f'leaks: {message}', file=sys.stderr)
    sys.exit(2)


def left_open(path):
    """The files the trace's first process opened and had not closed when it
    called exit_group (before it replaced its image, if it did)."""
    first, fds, started = None, {}, False
    for pid, name, args, result in trace.calls(path):
        if first is None:
            first = pid
        if pid != first:
            continue
        if name == 'exit_group':
            return sorted(fds.values())
        if name == 'execve' and result == 0:
            # The program's own image begins (strace's child execs it);
            # a later exec replaces it: what it left open is not a leak.
            if started:
                return []
            started, fds = True, {}
        elif name in ('open', 'openat', 'creat') and result >= 3:
            target = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
            target = target[0] if target else ''
            if not target.startswith(trace.SYSTEM):
                fds[result] = target
        elif name == 'close':
            fd = re.match(r'\s*(\d+)', args)
            if fd:
                fds.pop(int(fd.group(1)), None)
        elif name in ('dup2', 'dup3'):
            nums = [int(n) for n in re.findall(r'-?\d+', args)]
            if len(nums) >= 2:
                fds.pop(nums[1], None)
    return []


def unreachable_lines():
    """(source, line text) of the lines data/coverage-notes.md says no input
    reaches."""
    noted = set()
    path = context.data('coverage-notes.md')
    try:
        with open(path, encoding='utf-8') as f:
            for row in f:
                cells = [c.strip() for c in row.strip().strip('|').split('|')]
                if len(cells) >= 3 and cells[0].startswith('`'):
                    noted.add((cells[0].strip('`'), cells[1].strip('`')))
    except OSError as e:
        fail(f'{path}: {e.strerror}')
    return noted


def unreachable_leak(hazard, source, noted):
    """Whether every stretch where the hazard leaves its file holds a line no
    input reaches."""
    with open(os.path.join(ROOT, source), encoding='utf-8') as f:
        lines = f.read().split('\n')
    leaks = [p for p in hazard['places'] if p['role'] == 'leak']
    return bool(leaks) and all(any((source, lines[n - 1].strip()) in noted
                                   for n in range(p['line'], p['end_line'] + 1)) for p in leaks)


@context.reports_unreadable('leaks')
def main(argv: list[str]) -> int:
    build, only, reuse, hazards_only = os.path.join(ROOT, 'build', 'default'), None, None, False
    args = list(argv)
    while args:
        a = args.pop(0)
        if a in ('--build', '--programs', '--traces') and args:
            v = args.pop(0)
            if a == '--build':
                build = v
            elif a == '--programs':
                only = v
            else:
                reuse = v
        elif a == '--hazards-only':
            hazards_only = True
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    hazards = context.read_hazards()['programs']
    catalogue = {e['name']: e for e in context.read_json(context.data('catalogue.json'), 'catalogue')['programs']}
    leaks = {name: [h for h in entry['hazards'] if h['cwe'] == 775] for name, entry in hazards.items()}
    if only is not None:
        try:
            chosen = sorted(n for n in catalogue if re.search(only, n))
        except re.error as e:
            fail(f'--programs {only!r}: {e}')
    else:
        chosen = sorted(n for n, e in catalogue.items()
                        if leaks.get(n) or (not hazards_only and (e.get('reads', {}).get('file') or e.get('writes'))))
    if not chosen:
        fail('no program chosen')
    traces = reuse
    if reuse is None:
        traces = tempfile.mkdtemp(prefix='clicorpus-leaks.')
        pattern = '^(' + '|'.join(re.escape(n) for n in chosen) + ')$'
        r = subprocess.run([sys.executable, trace.__file__, '--build', build, '--programs', pattern, '--keep', traces],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode == 2:
            shutil.rmtree(traces, ignore_errors=True)
            fail((r.stderr.strip().splitlines() or ['trace-check.py failed'])[-1])
    elif not os.path.isdir(reuse):
        fail(f'--traces {reuse}: no such folder')
    try:
        shown = {n: [] for n in chosen}
        traced = 0
        for t in sorted(os.listdir(traces)):
            name = t.rsplit('.', 1)[0]
            if name in shown:
                traced += 1
                files = left_open(os.path.join(traces, t))
                if files:
                    shown[name].append(files)
    finally:
        if reuse is None:
            shutil.rmtree(traces, ignore_errors=True)
    problems, told, seen, noted = [], 0, 0, unreachable_lines()
    for name in chosen:
        for h in leaks.get(name, []):
            told += 1
            files = sorted({f for fs in shown[name] for f in fs})
            if shown[name]:
                seen += 1
                print(f'{h["id"]}: shown by {len(shown[name])} traces (left open: {", ".join(files)})')
            elif unreachable_leak(h, hazards[name]['source'], noted):
                print(f'{h["id"]}: no case shows it: it leaves the file where no input reaches '
                      '(data/coverage-notes.md)')
            else:
                problems.append(f'{h["id"]}: no case shows the file left open ({h["note"]})')
        if shown[name] and not leaks.get(name):
            files = sorted({f for fs in shown[name] for f in fs})
            problems.append(f'{name}: {len(shown[name])} traces show a file left open ({", ".join(files)}), '
                            'but the program has no CWE-775 hazard')
    for p in problems:
        print(p)
    print(f'leaks: {traced} traces of {len(chosen)} programs; {seen} of {told} files-left-open hazards shown by a trace; '
          f'{len(problems)} programs leave a file open without such a hazard')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
