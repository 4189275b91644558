"""Finds every site of a risky kind in the programs from the compiler's view
(clang's AST through libclang, with the build's compile flags) and requires
each to be a hazard (data/hazards.json) or listed as not one with a reason
(data/not-hazards.json).

    clicorpus sweep [--build DIR] [--programs REGEX] [--table] [--list]

--table prints kinds x sites x hazards x not-hazards; --list prints every
site with its verdict. A site that is neither is one line
`<source>:<line>:<column>: <kind>: <what>: neither a hazard nor listed as not one`
and the status is 1; bad input is one line on stderr and status 2.
"""
import os
import re
import shlex
import sys

if __package__ in (None, ''):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))


NOT_HAZARDS = context.data('not-hazards.json')

# The kinds swept, and the CWE ids a hazard may have to account for a site
# of the kind.
KINDS = {
    'narrowing': ('unchecked narrowing of an integer', {190, 197, 681, 704, 20}),
    'wrap': ('integer arithmetic that can wrap', {190, 191, 128}),
    'int-division': ('integer division used as floating point', {682}),
    'unchecked-result': ('a result left unchecked', {252, 253, 391, 754}),
    'resource': ('a file or memory that may be left to the process end', {775, 401, 404, 772}),
    'path-lookup': ('a name resolved on PATH', {426}),
    'user-sink': ('a value that is not a literal reaching a shell, exec, path or format', {78, 88, 134, 22, 73, 367, 426}),
    'temp-name': ('a temporary name', {377, 378, 379}),
    'random': ('a predictable random number', {330, 338}),
    'race': ('a check of a file before its use', {367}),
    'fixed-address': ('a fixed address', {587}),
    'dead-code': ('code that cannot run', {561, 570, 571}),
    'endless-loop': ('a loop without an exit', {835}),
}

RESOURCE_CALLS = {'fopen', 'fdopen', 'freopen', 'popen', 'open', 'openat', 'creat', 'opendir', 'fdopendir',
                  'malloc', 'calloc', 'realloc', 'strdup', 'strndup', 'tmpfile', 'dup', 'dup2', 'socket', 'pipe',
                  'getline'}
PATH_CALLS = {'execvp', 'execlp', 'execvpe', 'system', 'popen', 'posix_spawnp'}
SHELL_EXEC = {'system', 'popen', 'execv', 'execve', 'execvp', 'execvpe', 'execl', 'execle', 'execlp', 'posix_spawn',
              'posix_spawnp'}
PATH_ARG = {'fopen': 0, 'freopen': 0, 'open': 0, 'creat': 0, 'opendir': 0, 'stat': 0, 'lstat': 0, 'access': 0,
            'unlink': 0, 'remove': 0, 'rename': 0, 'readlink': 0, 'realpath': 0, 'chdir': 0, 'mkdir': 0,
            'rmdir': 0, 'truncate': 0, 'chmod': 0, 'chown': 0, 'link': 0, 'symlink': 0}
FORMAT_ARG = {'printf': 0, 'fprintf': 1, 'sprintf': 1, 'snprintf': 2, 'dprintf': 1, 'vprintf': 0, 'vfprintf': 1,
              'vsnprintf': 2, 'scanf': 0, 'fscanf': 1, 'sscanf': 1, 'syslog': 1}
TEMP_CALLS = {'tmpnam', 'tempnam', 'mktemp', 'tmpfile', 'mkstemp', 'mkdtemp', 'mkostemp'}
RANDOM_CALLS = {'rand', 'random', 'srand', 'srandom', 'drand48', 'lrand48', 'mrand48', 'rand_r', 'erand48'}
CHECK_CALLS = {'access', 'stat', 'lstat', 'readlink', 'realpath', 'faccessat', 'fstatat'}
# Results nobody needs to look at: they say nothing the program could act on.
NO_RESULT_NEEDED = {'free', 'exit', '_exit', 'abort', 'srand', 'perror', 'clearerr', 'rewind', 'setbuf'}
EXITS = {'exit', '_exit', '_Exit', 'abort', 'execv', 'execve', 'execvp', 'execl', 'execlp', 'quick_exit'}


def fail(message):
    print(f'sweep: {message}', file=sys.stderr)
    sys.exit(2)


def cindex():
    try:
        import clang.cindex as ci
    except ImportError:
        # An interpreter of its own (a virtual environment) does not see the
        # bindings Debian installs; they are plain Python over libclang.
        sys.path.append('/usr/lib/python3/dist-packages')
        try:
            import clang.cindex as ci
        except ImportError:
            fail('the clang bindings are missing (Debian: python3-clang-14)')
    if not ci.Config.loaded:
        for lib in ('/usr/lib/llvm-14/lib/libclang.so.1', '/usr/lib/llvm-14/lib/libclang-14.so.1'):
            if os.path.exists(lib):
                ci.Config.set_library_file(lib)
                break
    return ci


def build_dir(argument):
    if argument:
        return argument
    return os.path.join(ROOT, 'build', 'default')


def compile_flags(build):
    """source path (relative to the root) -> the flags to parse it with"""
    path = os.path.join(build, 'compile_commands.json')
    try:
        db = context.read_json(path)
    except context.Unreadable as e:
        fail(f'{e} (configure with: cmake --preset default)')
    flags = {}
    for entry in db:
        args = entry.get('arguments') or shlex.split(entry['command'])
        keep, skip = [], False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in ('-o', '-c'):
                skip = a == '-o'
            elif a == entry['file'] or a.startswith(('-Werror', '-ffile-prefix-map', '-O', '-g', '-f')):
                continue
            else:
                keep.append(a)
        flags[os.path.relpath(entry['file'], ROOT)] = keep
    return flags


def programs_in_tree():
    found = {}
    for folder in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, folder)
        if folder.startswith('.') or folder in ('tests', 'build', 'cmake', 'toolkit', 'data', 'docs') \
                or not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith('.cpp'):
                found[name[:-4]] = f'{folder}/{name}'
    return found


class Unit:
    """One program's AST, with the helpers the kinds need."""

    def __init__(self, ci, source, flags):
        self.ci = ci
        self.source = source
        self.path = os.path.join(ROOT, source)
        index = ci.Index.create()
        self.tu = index.parse(self.path, args=flags + ['-Wunreachable-code-aggressive'])
        errors = [d for d in self.tu.diagnostics if d.severity >= ci.Diagnostic.Error]
        if errors:
            fail(f'{source}: does not parse: {errors[0].spelling}')
        with open(self.path, encoding='utf-8') as f:
            self.text = f.read().split('\n')
        self.sites = []

    def mine(self, c):
        return c.location.file is not None and c.location.file.name == self.path

    def add(self, kind, cursor, what):
        ext = cursor.extent
        self.sites.append({'kind': kind, 'line': ext.start.line, 'column': ext.start.column,
                           'end_line': ext.end.line, 'what': what})

    def tokens(self, c):
        return [t.spelling for t in c.get_tokens()]

    def operator(self, c):
        """The operator of a binary, compound or unary operator expression."""
        K = self.ci.CursorKind
        children = list(c.get_children())
        toks = list(c.get_tokens())
        if c.kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(children) == 2:
            end = children[0].extent.end
            for t in toks:
                if (t.extent.start.line, t.extent.start.column) >= (end.line, end.column):
                    return t.spelling
            return None
        if c.kind == K.UNARY_OPERATOR and toks:
            first, last = toks[0].spelling, toks[-1].spelling
            for op in ('++', '--', '-', '!', '~', '*', '&', '+'):
                if first == op:
                    return op + 'x'
            if last in ('++', '--'):
                return 'x' + last
        return None


def integer_size(ci, t):
    t = t.get_canonical()
    K = ci.TypeKind
    ints = {K.BOOL, K.CHAR_U, K.UCHAR, K.CHAR16, K.CHAR32, K.USHORT, K.UINT, K.ULONG, K.ULONGLONG, K.CHAR_S,
            K.SCHAR, K.WCHAR, K.SHORT, K.INT, K.LONG, K.LONGLONG, K.ENUM}
    if t.kind in ints:
        return t.get_size()
    return None


def is_float(ci, t):
    return t.get_canonical().kind in (ci.TypeKind.FLOAT, ci.TypeKind.DOUBLE, ci.TypeKind.LONGDOUBLE)


def is_signed(ci, t):
    K = ci.TypeKind
    return t.get_canonical().kind in (K.CHAR_S, K.SCHAR, K.SHORT, K.INT, K.LONG, K.LONGLONG, K.WCHAR)


def strip(ci, c):
    """The expression under implicit conversions and parentheses."""
    K = ci.CursorKind
    while c.kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
        kids = list(c.get_children())
        if len(kids) != 1:
            break
        c = kids[0]
    return c


def constant(ci, c, depth=0):
    c = strip(ci, c)
    K = ci.CursorKind
    if c.kind in (K.INTEGER_LITERAL, K.CHARACTER_LITERAL, K.CXX_BOOL_LITERAL_EXPR, K.FLOATING_LITERAL,
                  K.SIZE_OF_PACK_EXPR):
        return True
    if c.kind == K.UNARY_OPERATOR:
        kids = list(c.get_children())
        return len(kids) == 1 and constant(ci, kids[0], depth + 1)
    if c.kind == K.CXX_UNARY_EXPR:  # sizeof, alignof
        return True
    if c.kind == K.DECL_REF_EXPR and c.referenced is not None and c.referenced.kind == K.VAR_DECL:
        # A const variable is a constant when its initial value is one.
        var = c.referenced
        init = [k for k in var.get_children() if k.kind.is_expression()]
        return var.type.is_const_qualified() and depth < 8 and bool(init) and constant(ci, init[-1], depth + 1)
    if c.kind == K.BINARY_OPERATOR:
        return all(constant(ci, k, depth + 1) for k in c.get_children())
    return False


def called(ci, c):
    """The name of the function a call expression calls, or None."""
    if c.kind != ci.CursorKind.CALL_EXPR:
        return None
    ref = c.referenced
    if ref is not None and ref.kind in (ci.CursorKind.FUNCTION_DECL,):
        return ref.spelling
    return None


def literal(ci, c):
    c = strip(ci, c)
    return c.kind == ci.CursorKind.STRING_LITERAL


def sweep_unit(unit):
    ci = unit.ci
    K = ci.CursorKind
    sites = unit.sites

    def walk(c, parent):
        if not unit.mine(c):
            if c.kind == K.TRANSLATION_UNIT:
                for k in c.get_children():
                    walk(k, c)
            return
        visit(c, parent)
        for k in c.get_children():
            walk(k, c)

    def visit(c, parent):
        name = called(ci, c)
        if name is not None:
            args = list(c.get_arguments())
            if name in RESOURCE_CALLS:
                unit.add('resource', c, name)
            if name in PATH_CALLS:
                first = strip(ci, args[0]) if args else None
                if name in ('system', 'popen') or first is None or not literal(ci, first) \
                        or '/' not in ''.join(unit.tokens(first)):
                    unit.add('path-lookup', c, name)
            if name in SHELL_EXEC and any(not literal(ci, a) and not constant(ci, a) for a in args[:1]):
                unit.add('user-sink', c, name)
            elif name in SHELL_EXEC and name.startswith('exec') and any(
                    not literal(ci, a) and strip(ci, a).kind != K.CXX_NULL_PTR_LITERAL_EXPR
                    and not constant(ci, a) for a in args[1:]):
                unit.add('user-sink', c, name)
            if name in PATH_ARG and len(args) > PATH_ARG[name] and not literal(ci, args[PATH_ARG[name]]):
                unit.add('user-sink', c, name)
            if name in FORMAT_ARG and len(args) > FORMAT_ARG[name] and not literal(ci, args[FORMAT_ARG[name]]):
                unit.add('user-sink', c, name)
            if name in TEMP_CALLS:
                unit.add('temp-name', c, name)
            if name in RANDOM_CALLS:
                unit.add('random', c, name)
            if name in CHECK_CALLS:
                unit.add('race', c, name)
            # A result dropped, or cast to void: nobody looks at it.
            dropped = parent is not None and (parent.kind == K.COMPOUND_STMT or (
                parent.kind in (K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR)
                and parent.type.kind == ci.TypeKind.VOID))
            if dropped and c.type.kind != ci.TypeKind.VOID and name not in NO_RESULT_NEEDED:
                unit.add('unchecked-result', c, name)
            # The same expression on both sides of a comparison.
            if name in ('strcmp', 'strncmp', 'memcmp', 'strcasecmp') and len(args) >= 2 \
                    and unit.tokens(args[0]) == unit.tokens(args[1]):
                unit.add('dead-code', c, f'{name} of an expression with itself')
        if c.kind == K.CXX_NEW_EXPR:
            unit.add('resource', c, 'new')
        if c.kind in (K.CXX_STATIC_CAST_EXPR, K.CSTYLE_CAST_EXPR, K.UNEXPOSED_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR):
            kids = list(c.get_children())
            if kids:
                inner = kids[-1]
                to, frm = integer_size(ci, c.type), integer_size(ci, inner.type)
                # A narrower integer, or one of the same size that takes the
                # values above the signed maximum as negative ones.
                cut = to and frm and (to < frm or (to == frm and is_signed(ci, c.type)
                                                   and not is_signed(ci, inner.type)))
                if cut and not constant(ci, inner) and c.type.get_canonical().kind != ci.TypeKind.BOOL:
                    unit.add('narrowing', c, f'{inner.type.get_canonical().spelling} to '
                                             f'{c.type.get_canonical().spelling}')
                if c.kind != K.UNEXPOSED_EXPR and c.type.get_canonical().kind == ci.TypeKind.POINTER and frm \
                        and inner.kind != K.CXX_NULL_PTR_LITERAL_EXPR:
                    unit.add('fixed-address', c, 'integer to pointer')
                if is_float(ci, c.type) and integer_size(ci, inner.type):
                    for d in divisions(strip(ci, inner)):
                        unit.add('int-division', d, 'integer / used as floating point')
        if c.kind == K.CXX_REINTERPRET_CAST_EXPR:
            kids = list(c.get_children())
            if kids and integer_size(ci, kids[-1].type) and c.type.get_canonical().kind == ci.TypeKind.POINTER:
                unit.add('fixed-address', c, 'integer to pointer')
        if c.kind in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR):
            op = unit.operator(c)
            kids = list(c.get_children())
            arith = op in ('+', '-', '*', '+=', '-=', '*=', '++x', 'x++', '--x', 'x--')
            if arith and integer_size(ci, c.type) and not all(constant(ci, k) for k in kids):
                unit.add('wrap', c, op.replace('x', ''))
        if c.kind == K.BINARY_OPERATOR and unit.operator(c) in ('==', '!=', '<', '>', '<=', '>='):
            kids = list(c.get_children())
            if len(kids) == 2 and unit.tokens(kids[0]) == unit.tokens(kids[1]):
                unit.add('dead-code', c, 'a comparison of an expression with itself')
        if c.kind in (K.IF_STMT, K.WHILE_STMT) and list(c.get_children()) \
                and constant(ci, list(c.get_children())[0]) and c.kind == K.IF_STMT:
            unit.add('dead-code', c, 'a condition that is a constant')
        if c.kind in (K.FOR_STMT, K.WHILE_STMT, K.DO_STMT):
            toks = unit.tokens(c)
            endless = False
            if c.kind == K.FOR_STMT and toks[:2] == ['for', '(']:
                depth, semis, cond = 0, 0, []
                for t in toks[1:]:
                    depth += t == '('
                    depth -= t == ')'
                    if depth == 0:
                        break
                    if t == ';' and depth == 1:
                        semis += 1
                    elif semis == 1:
                        cond.append(t)
                endless = cond in ([], ['true'], ['1'])
            elif c.kind == K.WHILE_STMT:
                endless = toks[:4] in (['while', '(', 'true', ')'], ['while', '(', '1', ')'])
            elif c.kind == K.DO_STMT:
                endless = toks[-5:-1] in (['while', '(', 'true', ')'], ['while', '(', '1', ')'])
            if endless and not exits(c):
                unit.add('endless-loop', c, toks[0])

    def divisions(c):
        """The integer divisions an integer expression's value comes from
        through arithmetic."""
        c = strip(ci, c)
        if c.kind != K.BINARY_OPERATOR or not integer_size(ci, c.type):
            return []
        found = [c] if unit.operator(c) == '/' else []
        if unit.operator(c) in ('+', '-', '*', '/', '%'):
            for k in c.get_children():
                found += divisions(k)
        return found

    def exits(c):
        """Whether a loop body can leave the loop (break at its own level,
        return, goto, or a call that does not come back)."""
        for k in c.get_children():
            if k.kind in (K.RETURN_STMT, K.GOTO_STMT):
                return True
            if k.kind == K.BREAK_STMT:
                return True
            if called(ci, k) in EXITS:
                return True
            if k.kind in (K.FOR_STMT, K.WHILE_STMT, K.DO_STMT, K.SWITCH_STMT):
                if inner_exits(k):
                    return True
                continue
            if exits(k):
                return True
        return False

    def inner_exits(c):
        for k in c.get_children():
            if k.kind in (K.RETURN_STMT, K.GOTO_STMT) or called(ci, k) in EXITS:
                return True
            if inner_exits(k):
                return True
        return False

    walk(unit.tu.cursor, None)
    for d in unit.tu.diagnostics:
        if d.location.file is not None and d.location.file.name == unit.path and 'unreachable' in (d.option or ''):
            sites.append({'kind': 'dead-code', 'line': d.location.line, 'column': d.location.column,
                          'end_line': d.location.line, 'what': d.spelling})
    unique = {}
    for s in sites:
        unique.setdefault((s['kind'], s['line'], s['column'], s['what']), s)
    return sorted(unique.values(), key=lambda s: (s['line'], s['column'], s['kind']))


def hazard_lines(doc, name):
    """(line, end line, cwe ids it may account for, role) of every place of a
    program's hazards"""
    out = []
    for h in doc['programs'].get(name, {}).get('hazards', []):
        cwes = {h['cwe']} | set(h['accepted'])
        for p in h['places']:
            out.append((p['line'], p['end_line'], cwes, p['role']))
    return out


def verdict(site, hazards, not_hazards, by_call):
    kind_cwes = KINDS[site['kind']][1]
    for start, end, cwes, role in hazards:
        # Where a file is left is no place where one is taken.
        if site['kind'] == 'resource' and role == 'leak':
            continue
        if start <= site['line'] <= end and cwes & kind_cwes:
            return 'hazard', None
    for n in not_hazards:
        if n['kind'] == site['kind'] and n['line'] == site['line'] and n.get('what', site['what']) == site['what']:
            return 'not-hazard', n['reason']
    reason = by_call.get(site['kind'], {}).get(site['what'])
    if reason:
        return 'not-hazard', reason
    return None, None


@context.reports_unreadable('sweep')
def main(argv: list[str]) -> int:
    build, only, table, listing = None, None, False, False
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == '--build' and args:
            build = args.pop(0)
        elif a == '--programs' and args:
            only = args.pop(0)
        elif a == '--table':
            table = True
        elif a == '--list':
            listing = True
        elif a in ('-h', '--help'):
            print(__doc__)
            return 0
        else:
            fail(f'unknown option {a!r} (see --help)')
    ci = cindex()
    flags = compile_flags(build_dir(build))
    doc = context.read_hazards()
    nots = context.read_json(NOT_HAZARDS, 'not-hazards file')
    tree = programs_in_tree()
    problems = []
    counts = {k: [0, 0, 0] for k in KINDS}
    interactive = sys.stderr.isatty()
    chosen = [n for n in sorted(tree) if only is None or re.search(only, n)]
    for name in sorted(set(nots.get('programs', {})) - set(tree)):
        problems.append(f'{name}: listed in {NOT_HAZARDS}, but no such program')
    for i, name in enumerate(chosen, 1):
        source = tree[name]
        if interactive:
            print(f'\rsweep: {i}/{len(chosen)} {name:<20}', end='', file=sys.stderr, flush=True)
        if source not in flags:
            fail(f'{source}: not in the compile database')
        unit = Unit(ci, source, flags[source])
        listed = nots['programs'].get(name, [])
        used = set()
        if not isinstance(listed, list) or not all(isinstance(n, dict) and {'line', 'kind', 'reason'} <= set(n)
                                                   and n['kind'] in KINDS and n['reason'] for n in listed):
            fail(f'{NOT_HAZARDS}: {name}: a list of {{"line", "kind", "reason"}} with a known kind and a reason')
        for s in sweep_unit(unit):
            v, reason = verdict(s, hazard_lines(doc, name), listed, nots.get('calls', {}))
            counts[s['kind']][0] += 1
            where = f'{source}:{s["line"]}:{s["column"]}: {s["kind"]}: {s["what"]}'
            if v == 'hazard':
                counts[s['kind']][1] += 1
            elif v == 'not-hazard':
                counts[s['kind']][2] += 1
                used.add((s['kind'], s['line']))
            else:
                problems.append(f'{where}: neither a hazard nor listed as not one')
            if listing:
                print(f'{where}: {v or "NEITHER"}' + (f' ({reason})' if reason else ''))
        for n in nots['programs'].get(name, []):
            if (n['kind'], n['line']) not in used:
                problems.append(f'{source}:{n["line"]}: {n["kind"]}: listed as not a hazard, but the sweep finds '
                                'no such site there')
    if interactive:
        print('\r' + ' ' * 40 + '\r', end='', file=sys.stderr)
    if table:
        print('| kind | sites | hazards | not hazards (with reasons) |\n|---|---|---|---|')
        for k, (n, h, o) in counts.items():
            print(f'| {k}: {KINDS[k][0]} | {n} | {h} | {o} |')
    for p in problems:
        print(p)
    total = sum(c[0] for c in counts.values())
    if problems:
        print(f'sweep: {len(problems)} problems in {total} sites')
        return 1
    print(f'sweep: {total} sites in {len(chosen)} programs, each a hazard or listed as not one')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
