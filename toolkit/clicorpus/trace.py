#!/usr/bin/env python3
"""Checks the catalogue's reads, writes, starts and process shape against the
system calls the programs make: every case runs under `strace -f` through the
runner's wrapper, and each program's traces, all its cases together, must
show what its entry says and nothing it does not.

    toolkit/clicorpus/trace.py [--build DIR] [--catalogue FILE] [--programs REGEX] [--keep DIR]

--build       the build whose runner and programs run (default: build/default)
--catalogue   the catalogue to check (default: data/catalogue.json)
--programs    only the programs whose names match (a Python regular expression)
--keep        keep the traces in DIR (default: a temporary folder, removed)
--traces      judge the traces kept earlier in DIR instead of running the cases

What each trait must match in the traces (of the program's own processes:
the program and the children it forks, until they exec something else):
  reads.stdin      a read from descriptor 0 (or from /dev/stdin opened anew,
                   unless an argument names it: then it is a named file)
  reads.stdout     a read from descriptor 1
  reads.file       an open for reading, of anything but the system's own files
                   (/etc, /lib, /usr, /proc, /sys) and /dev/stdin
  writes           an open that creates, empties or writes a file
  starts.shell     an exec of sh or bash
  starts.programs  an exec of anything; a fixed name is exec'd (or, for a
                   program that uses the shell, stands in the shell's
                   command line); <argv[N]> stands in an exec's path or a
                   shell's command line
  shape            replaces-itself: the program's first process execs again;
                   forks-without-exec: a child that never execs;
                   leaves-children: a process that forks and ends without
                   reaping that child; relative-path: an exec path that does
                   not begin with / and is not one of the arguments;
                   path-lookup: one name tried in two folders (a PATH search)
Cases that the runner does not wrap (injected faults, an unusual argv[0],
"wrap": false) are not traced. Problems are printed one a line, status 1;
bad input is one line on stderr and status 2.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
SYSTEM = ('/etc/', '/lib', '/usr/', '/proc/', '/sys/')
SHELLS = {'sh', 'bash', 'dash'}


def fail(message):
    print(f'trace-check.py: {message}', file=sys.stderr)
    sys.exit(2)


LINE = re.compile(r'^(\d+) +(.*)$')
CALL = re.compile(r'^([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?)(?:\s.*)?$')


def calls(path):
    """(pid, name, args text, result) for every finished call; unfinished calls joined with their rest."""
    pending = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for raw in f:
            m = LINE.match(raw.rstrip('\n'))
            if not m:
                continue
            pid, rest = int(m.group(1)), m.group(2)
            if rest.endswith('<unfinished ...>'):
                pending[pid] = rest[:-len('<unfinished ...>')].rstrip()
                continue
            r = re.match(r'^<\.\.\. ([a-z_0-9]+) resumed>(.*)$', rest)
            if r:
                rest = pending.pop(pid, r.group(1) + '(') + r.group(2)
            if rest.startswith('+++ exited') or rest.startswith('+++ killed'):
                yield pid, '+++', rest, 0
                continue
            c = CALL.match(rest)
            if c:
                result = c.group(3)
                yield pid, c.group(1), c.group(2), (int(result) if result != '?' else 0)


def strings(args):
    """The quoted strings of an argument text, unescaped."""
    out = []
    for s in re.findall(r'"((?:[^"\\]|\\.)*)"', args):
        out.append(bytes(s, 'utf-8').decode('unicode_escape', errors='replace'))
    return out


class Seen:
    """What one program's traces show, all its cases together."""

    def __init__(self):
        self.stdin = self.stdout = self.file = self.write = False
        self.execs = []      # (path, argv list, result, by the first process)
        self.shapes = set()
        self.args = []       # argument lists the program was started with
        self.traces = 0


def follow(path, seen):
    own = {}        # pid -> True while it runs the program's image
    first = None    # the first process
    fds0, fds1 = {}, {}   # pid -> descriptors that are standard input / output
    children = {}   # pid -> children it forked and has not reaped
    execd = set()   # pids that tried an exec
    forked = set()
    started = False
    named = set()   # the program's arguments: a file named there is a file, even /dev/stdin
    seen.traces += 1
    trace = list(calls(path))
    # A child may make calls before the trace shows its parent's fork return.
    parent = {result: pid for pid, name, _, result in trace if name in ('clone', 'clone3', 'fork', 'vfork') and result > 0}

    def forks(pid, child):
        if child in own:
            return
        own[child] = own.get(pid, False)
        if own[child]:
            fds0[child], fds1[child] = set(fds0[pid]), set(fds1[pid])
            children.setdefault(pid, set()).add(child)
            forked.add(child)

    for pid, name, args, result in trace:
        if first is None:
            first = pid
        if pid not in own and pid in parent:
            forks(parent[pid], pid)
        if name == 'execve' or name == 'execveat':
            parts = strings(args)
            argv = re.search(r'\[(.*?)\]', args)
            argv = strings(argv.group(1)) if argv else []
            if pid == first and not started:
                if result == 0:
                    started = True
                    own[pid] = True
                    fds0[pid], fds1[pid] = {0}, {1}
                    seen.args.append(argv[1:])
                    named = set(argv[1:])
                continue
            if own.get(pid):
                seen.execs.append((parts[0] if parts else '', argv, result, pid == first))
                execd.add(pid)
                if pid == first:
                    seen.shapes.add('replaces-itself')
                if result == 0:
                    own[pid] = False
            continue
        if name in ('clone', 'clone3', 'fork', 'vfork') and result > 0:
            forks(pid, result)
            continue
        if not own.get(pid):
            continue
        if name in ('wait4', 'waitid') and result > 0:
            children.get(pid, set()).discard(result)
        elif name in ('open', 'openat', 'creat'):
            target = strings(args)
            target = target[0] if target else ''
            flags = args
            if target in ('/dev/stdin', '/proc/self/fd/0') and target not in named:
                if result >= 0:
                    fds0[pid].add(result)
                continue
            if target.startswith(SYSTEM):
                continue
            writes = name == 'creat' or re.search(r'O_WRONLY|O_CREAT|O_TRUNC|O_APPEND', flags)
            if writes:
                seen.write = True
            if not writes or 'O_RDWR' in flags and 'O_TRUNC' not in flags:
                seen.file = True
        elif name in ('read', 'readv', 'pread64', 'preadv'):
            fd = int(re.match(r'\s*(\d+)', args).group(1))
            if fd in fds0[pid]:
                seen.stdin = True
            if fd in fds1[pid]:
                seen.stdout = True
        elif name in ('dup2', 'dup3') or (name == 'fcntl' and 'F_DUPFD' in args) or name == 'dup':
            nums = [int(n) for n in re.findall(r'-?\d+', args)]
            old, new = nums[0], (result if name in ('dup', 'fcntl') else nums[1])
            for fds in (fds0[pid], fds1[pid]):
                fds.discard(new)
                if old in fds and result >= 0:
                    fds.add(new)
        elif name == 'close':
            fd = int(re.match(r'\s*(\d+)', args).group(1))
            fds0[pid].discard(fd)
            fds1[pid].discard(fd)
        elif name in ('+++', 'exit_group', 'exit'):
            if children.get(pid):
                seen.shapes.add('leaves-children')
    for child in forked:
        if child not in execd:
            seen.shapes.add('forks-without-exec')


def shapes_of_execs(seen):
    args = {a for argv in seen.args for a in argv}
    tried = {}
    for path, argv, result, by_first in seen.execs:
        if path and not path.startswith('/') and path not in args:
            seen.shapes.add('relative-path')
        if path.startswith('/'):
            tried.setdefault(os.path.basename(path), set()).add(os.path.dirname(path))
    if any(len(dirs) >= 2 for dirs in tried.values()):
        seen.shapes.add('path-lookup')


def judge(entry, seen):
    problems = []
    say = lambda what: problems.append(f'{entry["name"]}: {what}')
    reads = entry['reads']
    for key, shown, what in (('stdin', seen.stdin, 'a read of standard input'),
                             ('stdout', seen.stdout, 'a read of standard output'),
                             ('file', seen.file, 'an open of a file for reading')):
        if reads[key] and not shown:
            say(f'reads.{key} is true, but no trace shows {what}')
        if shown and not reads[key]:
            say(f'reads.{key} is false, but a trace shows {what}')
    if bool(entry['writes']) != seen.write:
        say(f'writes is {entry["writes"]}, but the traces show {"an" if seen.write else "no"} open for writing')
    shells = [e for e in seen.execs if os.path.basename(e[0]) in SHELLS]
    if entry['starts']['shell'] != bool(shells):
        say(f'starts.shell is {str(entry["starts"]["shell"]).lower()}, but the traces show '
            f'{"an" if shells else "no"} exec of a shell')
    starts = bool(entry['starts']['programs']) or entry['starts']['shell']
    if starts != bool(seen.execs):
        say(f'starts.programs is {entry["starts"]["programs"]}, but the traces show '
            f'{len(seen.execs)} execs')
    commands = [' '.join(e[1]) for e in shells]
    for program in entry['starts']['programs']:
        if '<argv[' in program:
            def matches(argv):
                return re.sub(r'<argv\[(\d+)\]>', lambda m: argv[int(m.group(1)) - 1] if int(m.group(1)) <= len(argv) else '\0',
                              program)
            texts = {matches(a) for a in seen.args}
            if not any(t in e[0] or any(t in c for c in commands) for t in texts for e in seen.execs):
                say(f'starts {program}, but no exec or shell command line holds it')
        elif entry['starts']['shell'] and not any(program in c for c in commands):
            if not any(os.path.basename(e[0]) == program or e[0] == program for e in seen.execs):
                say(f'starts {program}, but no exec or shell command line holds it')
        elif not entry['starts']['shell'] or program not in SHELLS:
            if not any(os.path.basename(e[0]) == os.path.basename(program) or e[0] == program for e in seen.execs) \
                    and not any(program in c for c in commands):
                say(f'starts {program}, but no exec names it')
    said = set(entry.get('shape', []))
    for word in sorted(said - seen.shapes):
        say(f'shape says {word}, but no trace shows it')
    for word in sorted(seen.shapes - said):
        say(f'shape does not say {word}, but a trace shows it')
    return problems


def run_cases(runner, entries, traces):
    """Runs the programs' cases under the tracing wrapper; the runner's summary lines."""
    suites = ':'.join(e['name'].replace('-', '_') + '.*' for e in entries)
    env = dict(os.environ, CLICORPUS_TRACE_DIR=traces)
    wrapper = os.path.join(ROOT, 'toolkit', 'scripts', 'trace-wrap.sh')
    run = subprocess.run([runner, '--timeout-scale', '5', '--wrap', wrapper, f'--gtest_filter={suites}', '--gtest_brief=1'],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    lines = run.stdout.splitlines()
    return [l for l in lines if l.startswith('[==========]')] + [l for l in lines if l.startswith('[  FAILED  ]')]


def main(argv):
    build = os.path.join(ROOT, 'build', 'default')
    catalogue = context.data('catalogue.json')
    only, keep, reuse = None, None, None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a in ('--build', '--catalogue', '--programs', '--keep', '--traces') and args:
            v = args.pop(0)
            if a == '--build':
                build = v
            elif a == '--catalogue':
                catalogue = v
            elif a == '--programs':
                only = v
            elif a == '--traces':
                reuse = v
            else:
                keep = v
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    runner = os.path.join(build, 'toolkit', 'clicorpus-cases')
    if reuse and not os.path.isdir(reuse):
        fail(f'{reuse}: no such folder of traces')
    if not reuse and not os.access(runner, os.X_OK):
        fail(f'{runner}: no runner (build the corpus first)')
    if not shutil.which('strace'):
        fail('strace is not installed')
    try:
        entries = context.read_json(catalogue)['programs']
    except context.Unreadable as e:
        fail(str(e))
    except (TypeError, KeyError):
        fail(f'{catalogue}: no "programs" list')
    if only:
        try:
            entries = [e for e in entries if re.search(only, e['name'])]
        except re.error as e:
            fail(f'--programs: {e}')
    traces = reuse or keep or tempfile.mkdtemp(prefix='clicorpus-trace.')
    os.makedirs(traces, exist_ok=True)
    summary = ['(traces kept earlier)'] if reuse else []
    try:
        if not reuse:
            summary = run_cases(runner, entries, traces)
        problems = []
        counted = 0
        for entry in entries:
            seen = Seen()
            for t in sorted(os.listdir(traces)):
                if t.rsplit('.', 1)[0] == entry['name']:
                    follow(os.path.join(traces, t), seen)
            if not seen.traces:
                problems.append(f'{entry["name"]}: no case was traced')
                continue
            counted += seen.traces
            shapes_of_execs(seen)
            problems += judge(entry, seen)
    finally:
        if not keep and not reuse:
            shutil.rmtree(traces, ignore_errors=True)
    for p in problems:
        print(p)
    for line in summary[1:]:
        print(f'under strace: {line}')
    print(f'traced {counted} runs of {len(entries)} programs; the runner under strace: '
          + (summary[0] if summary else 'no summary') + (f' ({len(summary) - 1} cases failed under strace, timing)' if len(summary) > 1 else ''))
    if problems:
        print(f'trace check: {len(problems)} problems')
        return 1
    print('trace check: every entry agrees with the traces')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
