#!/usr/bin/python3
"""Measures a built corpus into one result set (a JSON file; its schema is
described in docs/measuring.md and data/results.schema.json).

  toolkit/clicorpus/measure.py --build DIR [options]           a CMake build folder
  toolkit/clicorpus/measure.py --bin DIR --runner PATH [options]  programs a tool built its own way
  toolkit/clicorpus/measure.py --build A --interleave B [options]  two builds at once, their timed rounds by turns

Per program: the sizes of its sections and file, a hash of its code and data,
the C library functions it imports, the compile time of its source, the wall
and CPU time and peak memory of its typical case and its workload (repeated
runs, min and median), the instructions they execute (under valgrind's
callgrind, in total and in the program's own code) and which of its cases
pass, fail or are skipped (from the runner's own results).
"""
import argparse
import concurrent.futures
import datetime
import hashlib
import json
import math
import os
import re
import secrets
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

if __package__ in (None, ""):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context, elf, results  # noqa: E402

SCHEMA = "clicorpus-results/1"
HERE = os.path.dirname(os.path.abspath(__file__))
TOOLKIT = os.path.dirname(HERE)
SOURCE = os.path.dirname(TOOLKIT)
DATA = context.data()
from clicorpus import outputs  # noqa: E402


def runner_of(build):
    """The runner a CMake build folder holds."""
    return context.runner(build)


def peak_memory_source():
    """The source of the small starter that measures a program's own peak memory."""
    return os.path.join(SOURCE, "toolkit", "scripts", "peak-memory.cpp")

class BadInput(Exception):
    """Reported as one line, exit status 2."""


# ---- static metrics, read from the ELF file itself

SHF_ALLOC, SHF_EXECINSTR = elf.SHF_ALLOC, elf.SHF_EXECINSTR


# The sections the code hash covers: what the program's code and data are.
# Not the dynamic linking tables (.dynsym, .dynstr, .gnu.hash, .rela.*,
# .dynamic, .got), the versions, unwind tables, notes (the build id) or debug
# information, which change with how a program is linked, not with its code.
HASHED_NAMES = re.compile(r"^(\.rodata|\.data|\.tdata)(\..*)?$|^(\.bss|\.tbss|\.init_array|\.fini_array|"
                          r"\.preinit_array)$")


def hashed(s):
    """Whether a section counts for the code hash: every executable one,
    .rodata*, .data* (.data.rel.ro among them), .tdata*, .bss and .tbss (by
    their size alone) and the init and fini arrays."""
    return bool(s["flags"] & SHF_ALLOC and (s["flags"] & SHF_EXECINSTR or HASHED_NAMES.match(s["name"])))


def static_metrics(path):
    try:
        program = elf.read(path)
    except elf.NotElf as e:
        raise BadInput(str(e))
    except OSError as e:
        raise BadInput(f"{path}: {e.strerror}")
    by_name = {s["name"]: s for s in program.sections}
    digest = hashlib.sha256()
    code = 0
    for s in program.sections:
        if not s["flags"] & SHF_ALLOC:
            continue
        if s["flags"] & SHF_EXECINSTR:
            code += s["size"]
        if not hashed(s):
            continue
        digest.update(s["name"].encode() + b"\0" + str(s["size"]).encode() + b"\0")
        if s["type"] != "SHT_NOBITS":
            digest.update(program.data[s["offset"]:s["offset"] + s["size"]])
    size = lambda n: by_name[n]["size"] if n in by_name else 0
    return {"text": size(".text"), "rodata": size(".rodata"), "data": size(".data"), "bss": size(".bss"),
            "code": code, "file": len(program.data), "hash": digest.hexdigest()[:32],
            "imports": len(program.imports), "imported": program.imports}


# ---- the build

def read_cache(build):
    cache = {}
    path = os.path.join(build, "CMakeCache.txt")
    if not os.path.exists(path):
        return None
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    return cache


def run_text(cmd, cwd=None):
    try:
        return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None


def elf_comment(path):
    try:
        return elf.read(path).comment
    except (OSError, elf.NotElf):
        return None


def code_flags(words):
    """The options of a compile command that can change the code: not the
    warnings, the include folders, the path maps or the files."""
    out, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-c", "-MF", "-MT", "-MQ", "-isystem", "-I", "-include", "-dumpdir", "-dumpbase"):
            skip = w != "-c"
        elif w.startswith("-") and not w.startswith(("-W", "-I", "-ffile-prefix-map=", "-fdiagnostics", "-MD", "-MMD",
                                                      "-o", "-fcolor")):
            out.append(w)
    return out


def build_info(args, programs):
    info = {"build": os.path.abspath(args.build) if args.build else None, "bin": os.path.abspath(args.bin),
            "preset": None, "generator": None, "compiler": None, "compiler_id": None, "compiler_version": None,
            "flags": None, "target": None, "commit": None, "dirty": None, "comment": None,
            "measured": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "host": os.uname().nodename, "label": args.label, "libc": libc_version()}
    if programs:
        info["comment"] = elf_comment(os.path.join(args.bin, programs[0]))
    source = SOURCE
    cache = read_cache(args.build) if args.build else None
    if cache:
        compiler = cache.get("CMAKE_CXX_COMPILER")
        source = cache.get("CMAKE_HOME_DIRECTORY", SOURCE)
        info["generator"] = cache.get("CMAKE_GENERATOR")
        kind = cache.get("CMAKE_BUILD_TYPE", "")
        flags = cache.get("CMAKE_CXX_FLAGS", "")
        if kind:
            flags = (flags + " " + cache.get("CMAKE_CXX_FLAGS_" + kind.upper(), "")).strip()
        info["flags"] = flags
        link = " ".join(x for x in (cache.get("CMAKE_EXE_LINKER_FLAGS", ""),
                                    cache.get("CMAKE_EXE_LINKER_FLAGS_" + kind.upper(), "") if kind else "") if x)
        info["link_flags"] = link.strip() or None
        info["build_type"] = kind or None
        launcher = cache.get("CMAKE_CXX_COMPILER_LAUNCHER")
        info["launcher"] = launcher or None
        commands = os.path.join(args.build, "compile_commands.json")
        if os.path.exists(commands):
            try:
                with open(commands) as f:
                    entries = json.load(f)
                wanted = set(programs)
                for entry in entries:
                    # The program's own object (a profile-guided build also
                    # compiles each source for an instrumented twin).
                    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
                    m = re.search(r"CMakeFiles/([^/ ]+)\.dir/", " ".join(words))
                    if (m.group(1) if m else os.path.splitext(os.path.basename(entry.get("file", "")))[0]) in wanted:
                        info["command"] = " ".join(w for w in words if not w.startswith(("-o", "-c")) and
                                                   not w.endswith((".o", ".cpp")))
                        # What the preset adds beyond CMAKE_CXX_FLAGS (link-time
                        # optimisation, a profile) changes the code too.
                        info["flags"] = " ".join(code_flags(words[1:])) or info["flags"]
                        break
            except (OSError, ValueError, KeyError):
                pass
        if compiler:
            info["compiler"] = compiler
            version = run_text([compiler, "--version"])
            info["compiler_version"] = version.splitlines()[0] if version else None
            info["compiler_id"] = cache.get("CMAKE_CXX_COMPILER_ID") or (
                "Clang" if version and "clang" in version else "GNU" if version else None)
            info["target"] = run_text([compiler, "-dumpmachine"]) or None
        name = os.path.basename(os.path.normpath(args.build))
        try:
            with open(os.path.join(source, "CMakePresets.json")) as f:
                presets = {p["name"] for p in json.load(f).get("configurePresets", [])}
            if name in presets:
                info["preset"] = name
        except (OSError, ValueError, KeyError):
            pass
    commit = run_text(["git", "-C", source, "rev-parse", "HEAD"])
    if commit:
        info["commit"] = commit
        info["dirty"] = bool(run_text(["git", "-C", source, "status", "--porcelain", "--untracked-files=no"]))
    return info


def cases_hash(cases_dir, catalogue):
    """A hash of the case files and the catalogue: the runs measured."""
    digest = hashlib.sha256()
    try:
        names = sorted(f for f in os.listdir(cases_dir) if f.endswith(".json"))
        for path in [os.path.join(cases_dir, f) for f in names] + [catalogue]:
            with open(path, "rb") as f:
                digest.update(os.path.basename(path).encode() + b"\0" + f.read() + b"\0")
    except OSError:
        return None
    return digest.hexdigest()[:32]


def libc_version():
    """The C library the programs run with here (instruction counts depend on it)."""
    try:
        return os.confstr("CS_GNU_LIBC_VERSION")
    except (ValueError, OSError):
        return None


def reusable_counts(args, info, programs, wl_sizes, catalogue):
    """{(program, case): instructions} that --reuse SET gives: the counts of
    runs whose program has the same code and imports there, measured from
    the same case files and catalogue (so the same runs) with the same C
    library. Those counts are known to be the same: counting is exact."""
    if not args.reuse:
        return {}
    try:
        old = results.load(args.reuse, "measure --reuse")
    except results.BadSet as e:
        raise BadInput(str(e))
    ob = old.get("build") or {}
    if not info.get("cases_hash") or ob.get("cases_hash") != info["cases_hash"] \
            or not info.get("libc") or ob.get("libc") != info["libc"]:
        print(f"measure: {args.reuse}: other cases, catalogue or C library: every count measured anew",
              file=sys.stderr)
        return {}
    out = {}
    for p, mine in programs.items():
        q = old["programs"].get(p)
        if not isinstance(q, dict) or (q.get("static") or {}).get("hash") != mine["static"]["hash"] \
                or q["static"].get("imported") != mine["static"]["imported"]:
            continue
        typical = q.get("typical") or {}
        if typical.get("case") == catalogue[p]["typical"] and typical.get("instructions"):
            out[(p, catalogue[p]["typical"])] = typical["instructions"]
        for w in q.get("workload") or []:
            c = f"workload_{w.get('size')}"
            if (p, c) in wl_sizes and w.get("instructions"):
                out[(p, c)] = w["instructions"]
    return out


def compile_times(args, programs):
    """Per program: the compile of its source, from the launcher's log
    (toolkit/scripts/compile-timer) or else from Ninja's log; None without."""
    wanted = set(programs)
    times = {}
    log = args.compile_log or (os.path.join(args.build, "compile-times.jsonl") if args.build else None)
    if log and os.path.exists(log):
        with open(log) as f:
            for n, line in enumerate(f, 1):
                try:
                    r = json.loads(line)
                except ValueError:
                    raise BadInput(f"{log}:{n}: not a JSON line")
                if not isinstance(r, dict):
                    raise BadInput(f"{log}:{n}: not a compile record (a JSON object)")
                p = os.path.splitext(os.path.basename(str(r.get("source", ""))))[0]
                if p in wanted and r.get("status") == 0:
                    t = {k: r.get(k) for k in ("wall", "user", "sys")}
                    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in t.values()):
                        raise BadInput(f"{log}:{n}: a compile record without a number for each of wall, user, sys")
                    times[p] = t  # the last compile counts
        return times, "launcher"
    if args.compile_log:
        raise BadInput(f"{args.compile_log}: no such compile log")
    ninja = os.path.join(args.build, ".ninja_log") if args.build else None
    if ninja and os.path.exists(ninja):
        with open(ninja) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 4 or line.startswith("#"):
                    continue
                m = re.search(r"CMakeFiles/([^/]+)\.dir/[^/]+\.o$", fields[3])
                if m and m.group(1) in wanted:
                    times[m.group(1)] = {"wall": (int(fields[1]) - int(fields[0])) / 1000.0, "user": None, "sys": None}
        return times, "ninja_log"
    return {}, None


# ---- runs, through the runner

def suite(program):
    return program.replace("-", "_")


def gtest_results(path, keep_corpus=False):
    """{(program, case): test object} from the runner's --gtest_output=json file."""
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for s in doc.get("testsuites", []):
        for t in s.get("testsuite", []):
            if s["name"] in ("Corpus", "Catalogue") and not keep_corpus:
                continue
            out[(s["name"].replace("_", "-"), t["name"])] = t
    return out


def verdict(t):
    if t.get("failures"):
        return "failed"
    if t.get("result") == "SKIPPED":
        return "skipped"
    if t.get("result") == "COMPLETED":
        return "passed"
    return "failed"  # not run to its end


def run_runner(runner, extra, out, env_extra=None, timeout=3600, keep_corpus=False):
    env = dict(os.environ, **(env_extra or {}))
    cmd = [runner] + extra + ["--gtest_output=json:" + out, "--gtest_brief=1"]
    try:
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, timeout=timeout)
    except OSError as e:
        raise BadInput(f"{runner}: cannot be run: {e.strerror}")
    except subprocess.TimeoutExpired:
        raise BadInput(f"{runner}: no end within {timeout} s")
    if not os.path.exists(out):
        raise BadInput(f"{runner}: wrote no results (status {p.returncode}): "
                       f"{p.stderr.decode(errors='replace').strip().splitlines()[-1:] or ''}")
    return gtest_results(out, keep_corpus)


def runner_floor(runner, extra):
    """The seconds the runner's --floor takes to run the programs of the
    cases `extra` selects: each run as for its case (a fresh folder with its
    files, its arguments, input and environment, its output drained), one
    after another, with nothing judged or reported."""
    p = subprocess.run([runner] + extra + ["--floor"], capture_output=True, text=True, timeout=3600)
    m = re.search(r"^floor: \d+ programs run in ([0-9.]+) s\b", p.stdout, re.M)
    if p.returncode != 0 or not m:
        raise BadInput(f"{runner} --floor: {(p.stderr.strip().splitlines() or ['no time printed'])[-1]}")
    return float(m.group(1))


def with_workloads(cases_dir, wl_files, into):
    """A folder of the case files with each family's workloads added to its
    file, so that one runner runs typical cases and workloads alike."""
    os.mkdir(into)
    for fn in os.listdir(cases_dir):
        if not fn.endswith(".json"):
            continue
        family = fn[:-len(".json")]
        if family not in wl_files:
            os.symlink(os.path.abspath(os.path.join(cases_dir, fn)), os.path.join(into, fn))
            continue
        with open(os.path.join(cases_dir, fn)) as f:
            doc = json.load(f)
        doc["cases"] = doc["cases"] + wl_files[family]
        with open(os.path.join(into, fn), "w") as f:
            json.dump(doc, f)
    for family, cases in wl_files.items():
        if not os.path.exists(os.path.join(into, family + ".json")):
            with open(os.path.join(into, family + ".json"), "w") as f:
                json.dump({"cases": cases}, f)
    return into


def expand(value, size):
    """The workload's case form with ${SIZE} replaced by the size."""
    if isinstance(value, str):
        if value == "${SIZE}":
            return size
        return value.replace("${SIZE}", str(size))
    if isinstance(value, list):
        return [expand(v, size) for v in value]
    if isinstance(value, dict):
        return {k: expand(v, size) for k, v in value.items()}
    return value


def workload_cases(catalogue, programs, typical_cases, which):
    """{family: [case, ...]} for the workloads at their sizes, in the
    runner's case form, and {(program, case name): size}."""
    files, sizes = {}, {}
    for p in programs:
        w = catalogue[p].get("workload")
        if not w:
            continue
        chosen = w["sizes"][:1] if which == "default" else w["sizes"]
        for size in chosen:
            c = {"name": f"workload_{size}", "program": p}
            if w.get("from") == "typical":
                base = typical_cases.get(p)
                if base is None:
                    continue
                c.update({k: v for k, v in base.items() if k in ("args", "argv0", "stdin", "stdin_from", "files",
                                                                  "env", "stubs", "stdout_to", "wrap")})
            c.update(expand({k: v for k, v in w.items() if k not in ("sizes", "from", "comment")}, size))
            # The output is not judged: it goes to /dev/null unless the
            # workload says otherwise.
            c.setdefault("stdout_to", "null")
            c.update({"stderr": {"any": True}, "timeout": 120})
            if c["stdout_to"] != "null":
                c["stdout"] = {"any": True}
            files.setdefault(catalogue[p]["family"], []).append(c)
            sizes[(p, c["name"])] = size
    return files, sizes


def load_case_files(cases_dir, runner):
    """{(program, name): raw case (rows expanded)}, as the runner reads them"""
    if not os.path.exists(cases_dir):
        raise BadInput(f"{cases_dir}: no such folder of case files")
    try:
        return {(c["program"], c["name"]): c["case"] for c in context.expanded_cases(runner, cases_dir)}
    except context.CasesUnreadable as e:
        raise BadInput(str(e))


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"min": min(values), "median": statistics.median(values), "n": len(values)}


def callgrind_totals(path, program):
    """(total Ir, Ir in the program's own code) from a callgrind profile.

    The program's own code is what was compiled from its source: the
    functions of its own object whose debug information names a source file.
    That leaves out the start files linked into every program (no debug
    information) and, in a statically linked program, the C library it
    holds. A program built without debug information names no file: then
    its whole object counts."""
    total = own_named = own_object = 0
    ob = fl = None
    named_fn = False
    names = {}
    skip = False
    with open(path, errors="replace") as f:
        for line in f:
            if line[0].isdigit() or line[0] in "+-*":
                if skip:
                    skip = False  # the inclusive cost of a call: counted where it was spent
                    continue
                parts = line.split()
                # A cost line is a position and its counts; a line that only
                # starts like one (seen once, a file name's tail) is not.
                if len(parts) >= 2 and parts[1].isdigit():
                    if ob is not None and os.path.basename(ob) == program:
                        own_object += int(parts[1])
                        if named_fn:
                            own_named += int(parts[1])
                continue
            if line.startswith("ob="):
                ob = named(line[3:].strip(), names)
            elif line.startswith("fl="):
                fl = named(line[3:].strip(), names)
            elif line.startswith("fn="):
                named_fn = fl not in (None, "", "???")
            elif line.startswith("calls="):
                skip = True
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    return total, (own_named or own_object)


def named(text, names):
    m = re.match(r"^\((\d+)\)(?: (.*))?$", text)
    if not m:
        return text
    if m.group(2) is not None:
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), text)


def instructions(args, jobs_list, tmp):
    """Runs each (program, case, cases folder) under callgrind, one runner
    each, on the machine's cores; {(program, case): {...}}."""
    def one(job):
        program, case, cases_dir, n = job
        # One profile per process (%p): a program that forks is counted in
        # every process it made, not in whichever wrote its file last.
        out = os.path.join(tmp, f"callgrind.{n}")
        # valgrind's own messages (such as its notes on debug information it
        # cannot read) go to a file of their own, not into the program's
        # standard error, which the case judges.
        wrap = (f"valgrind -q --log-file={out}-log.%p --tool=callgrind --callgrind-out-file={out}.%p --dump-instr=no "
                f"--compress-strings=no --compress-pos=no --trace-children=no")
        extra = ["--bin", args.bin, "--cases", cases_dir, "--wrap", wrap, "--timeout-scale", "30",
                 f"--gtest_filter={suite(program)}.{case}"] + args.runner_programs
        status, err = run_limited([args.runner] + extra, 3600)
        files = sorted(f for f in os.listdir(tmp) if f.startswith(f"callgrind.{n}."))
        for f in os.listdir(tmp):
            if f.startswith(f"callgrind.{n}-log."):
                os.unlink(os.path.join(tmp, f))
        counts = []
        for f in files:
            counts.append(callgrind_totals(os.path.join(tmp, f), program))
            os.unlink(os.path.join(tmp, f))
        if status != 0:
            return job, None, f"{program} ({case}) under callgrind: {err}"
        # A program that replaces itself with another (exec) leaves callgrind
        # no chance to write its counts: not counted rather than zero.
        counts = [c for c in counts if c[0]]
        if not counts:
            return job, None, None
        return job, {"total": sum(c[0] for c in counts), "own": sum(c[1] for c in counts),
                     "processes": len(counts)}, None
    result = {}
    progress = outputs.Progress("measure")
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, (job, r, problem) in enumerate(pool.map(one, jobs_list), 1):
            progress.step("instructions (callgrind)", done, len(jobs_list), started)
            result[(job[0], job[1])] = r
            if problem:
                progress.end()
                print(f"measure: {problem}; not counted", file=sys.stderr)
    progress.end()
    return result


def run_limited(cmd, timeout):
    """(status, last line of standard error) of a command given `timeout`
    seconds; its whole process group is ended when it runs longer."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, 9)
        except OSError:
            pass
        p.communicate()
        return -1, f"no end within {timeout} s"
    last = (err.decode(errors="replace").strip().splitlines() or [""])[-1]
    if p.returncode == 0:
        return 0, ""
    return p.returncode, (f"the run failed (status {p.returncode})" if p.returncode > 0 else
                          f"the runner ended by signal {-p.returncode}") + (f": {last}" if last else "")


# ---- the whole

class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message + " (--help for the options)")


def parse_args(argv):
    ap = Parser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", help="a CMake build folder of the corpus (its bin/ and toolkit/clicorpus-cases)")
    ap.add_argument("--bin", help="the folder of programs (default: BUILD/bin)")
    ap.add_argument("--runner", help="the runner (default: BUILD/toolkit/clicorpus-cases)")
    ap.add_argument("--compile-log", help="the compile-timer log (default: BUILD/compile-times.jsonl, "
                    "else BUILD/.ninja_log)")
    ap.add_argument("--cases", default=os.path.join(DATA, "cases"), help="the case files (default: this tree's)")
    ap.add_argument("--catalogue", default=os.path.join(DATA, "catalogue.json"))
    ap.add_argument("-o", "--output", help="the result set to write (default: BUILD/results.json)")
    ap.add_argument("--label", help="a name for this set in comparisons (default: the preset or the folder)")
    ap.add_argument("--repeat", type=int, default=5, help="timed runs of each typical case and workload (0: none)")
    ap.add_argument("--correctness", choices=["all", "typical", "none"], default="all",
                    help="run every case once, or only judge the typical runs, or neither")
    ap.add_argument("--instructions", choices=["all", "typical", "none"], default="all",
                    help="count instructions of typical cases and workloads, of typical cases, or none")
    ap.add_argument("--sizes", choices=["all", "default"], default="all",
                    help="run workloads at all their sizes or at the first (default) one")
    ap.add_argument("--programs", help="a regular expression: measure only the programs it matches")
    ap.add_argument("--static-only", action="store_true", help="the build and static metrics alone")
    ap.add_argument("--floor", action="store_true",
                    help="before each round of timed runs, time the runner's --floor over the same cases "
                    "(seconds.floor; for toolkit/scripts/benchmark-measure.sh)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--reuse", metavar="SET.json",
                    help="take the instruction counts of programs whose code is the same in this earlier set "
                    "of the same commit and C library, rather than count them again")
    ap.add_argument("--shard", metavar="K/N", help="measure the K-th of N shares of the programs (1 <= K <= N); "
                    "clicorpus merge joins the shards' sets into one")
    ap.add_argument("--timeout-scale", default="1", help="given to the runner for the timed and judged runs")
    ap.add_argument("--interleave", metavar="DIR",
                    help="measure this build folder too, into a set of its own, its timed rounds taking turns "
                    "with the first build's (for compare: the rounds pair)")
    ap.add_argument("--interleave-bin", metavar="DIR", help="the other build's programs (default: DIR/bin)")
    ap.add_argument("--interleave-runner", metavar="PATH",
                    help="the other build's runner (default: DIR/toolkit/clicorpus-cases, else the first one's)")
    ap.add_argument("--interleave-output", metavar="FILE",
                    help="the other build's set (default: DIR/results.json)")
    args = ap.parse_args(argv)
    if not args.build and not args.bin and os.environ.get("CLICORPUS_BUILD"):
        args.build = os.environ["CLICORPUS_BUILD"]  # `clicorpus measure` of a build folder measures that build
    if not args.build and not args.bin:
        raise BadInput("give --build DIR or --bin DIR")
    if not args.runner and not args.build and os.environ.get("CLICORPUS_RUNNER"):
        args.runner = os.environ["CLICORPUS_RUNNER"]
    if args.build and not os.path.isdir(args.build):
        raise BadInput(f"{args.build}: no such build folder")
    args.bin = args.bin or os.path.join(args.build, "bin")
    if not os.path.isdir(args.bin):
        raise BadInput(f"{args.bin}: no such folder of programs")
    if not args.runner and args.build:
        args.runner = runner_of(args.build)
    if not args.output:
        if not args.build:
            raise BadInput("give -o FILE with --bin")
        args.output = os.path.join(args.build, "results.json")
    if args.static_only:
        args.repeat, args.correctness, args.instructions = 0, "none", "none"
    needs_runner = args.repeat > 0 or args.correctness != "none" or args.instructions != "none"
    if needs_runner and not (args.runner and os.access(args.runner, os.X_OK)):
        raise BadInput(f"{args.runner or 'the runner'}: not an executable runner (give --runner, or --static-only)")
    if args.jobs < 1 or args.repeat < 0:
        raise BadInput("--jobs must be at least 1 and --repeat at least 0")
    if args.shard:
        m = re.fullmatch(r"(\d+)/(\d+)", args.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            raise BadInput(f"--shard {args.shard}: give K/N with 1 <= K <= N (e.g. 2/4)")
        args.shard = (int(m.group(1)), int(m.group(2)))
    try:
        outputs.check(args.output, {".json"})  # a bad output fails now, not after the run
    except outputs.OutputError as e:
        raise BadInput(str(e))
    if args.instructions != "none" and not run_text(["valgrind", "--version"]):
        raise BadInput("valgrind is not installed: give --instructions none")
    args.other = other_build(args)
    return args


def other_build(args):
    """The build --interleave measures beside the first one: its own
    folder, programs, runner, output and label, everything else shared."""
    if not (args.interleave or args.interleave_bin):
        if args.interleave_runner or args.interleave_output:
            raise BadInput("--interleave-runner and --interleave-output need --interleave DIR or --interleave-bin DIR")
        return None
    if args.floor:
        raise BadInput("--interleave and --floor do not go together: the floor is timed for one build alone")
    if not args.repeat:
        raise BadInput("--interleave takes turns in the timed rounds: give --repeat 1 or more (not --static-only)")
    if args.interleave and not os.path.isdir(args.interleave):
        raise BadInput(f"{args.interleave}: no such build folder")
    other = argparse.Namespace(**vars(args))
    other.build, other.compile_log, other.label = args.interleave, None, None
    other.bin = args.interleave_bin or os.path.join(args.interleave, "bin")
    if not os.path.isdir(other.bin):
        raise BadInput(f"{other.bin}: no such folder of programs")
    other.runner = args.interleave_runner
    if not other.runner:
        # A build of the programs alone (a matrix preset) has no runner of
        # its own: the first build's runs its cases.
        own = runner_of(args.interleave) if args.interleave else None
        other.runner = own if own and os.access(own, os.X_OK) else args.runner
    if not (other.runner and os.access(other.runner, os.X_OK)):
        raise BadInput(f"{other.runner or 'the other runner'}: not an executable runner (give --interleave-runner)")
    other.output = args.interleave_output or (os.path.join(args.interleave, "results.json")
                                              if args.interleave else None)
    if not other.output:
        raise BadInput("give --interleave-output FILE with --interleave-bin")
    if os.path.realpath(other.output) == os.path.realpath(args.output):
        raise BadInput(f"{args.output}: both sets would be written there: give --interleave-output another file")
    try:
        outputs.check(other.output, {".json"})
    except outputs.OutputError as e:
        raise BadInput(str(e))
    other.other = None
    return other


def load_json(path, what):
    try:
        with open(path) as f:
            return json.load(f)
    except OSError as e:
        raise BadInput(f"{path}: cannot read {what}: {e.strerror}")
    except ValueError as e:
        raise BadInput(f"{path}: malformed JSON: {e}")


def measure(args):
    """Measures the build of `args` into its set or, with --interleave, the
    two builds into their two sets, their timed rounds alternating; the
    sets written (all or none), in that order."""
    started = time.monotonic()
    catalogue = {p["name"]: p for p in load_json(args.catalogue, "the catalogue")["programs"]}
    selected = sorted(p for p in catalogue if not args.programs or re.search(args.programs, p))
    if args.shard:
        # A deterministic share: every N-th program of the sorted list.
        k, n = args.shard
        selected = [p for i, p in enumerate(selected) if i % n == k - 1]
    # The runner checks (and runs) only the programs measured, so a folder
    # holding only these is enough.
    args.runner_programs = ["--programs", ",".join(selected)] if len(selected) < len(catalogue) else []
    builds = [args] + ([args.other] if args.other else [])
    for b in builds[1:]:
        b.runner_programs = args.runner_programs
    states = [prepare(b, catalogue, selected, started if b is args else time.monotonic()) for b in builds]
    if args.other:
        # Two sets of one run: each names the other, and a token they
        # share tells compare that their rounds pair.
        token = secrets.token_hex(16)
        for st, other, first in ((states[0], builds[1], "even"), (states[1], builds[0], "odd")):
            st["info"]["interleaved"] = {"token": token, "other": other.label, "rounds": args.repeat,
                                         "first_in": first}

    with tempfile.TemporaryDirectory(prefix="clicorpus-measure-") as tmp:
        needs_cases = args.repeat or args.instructions != "none" or args.correctness != "none"
        raw = load_case_files(args.cases, args.runner) if needs_cases else {}
        # Both builds run the same cases: each build's runner reads the case
        # files, and two runners must read them alike.
        chosen = set(selected)
        for b in builds[1:]:
            if needs_cases and os.path.realpath(b.runner) != os.path.realpath(args.runner):
                mine = {k: v for k, v in raw.items() if k[0] in chosen}
                theirs = {k: v for k, v in load_case_files(args.cases, b.runner).items() if k[0] in chosen}
                if theirs != mine:
                    raise BadInput(f"{b.runner}: reads the case files {args.cases} otherwise than {args.runner}, "
                                   "so the two builds would not run the same cases")
        typical = {p: raw.get((p, catalogue[p]["typical"])) for p in selected}
        wl_dir = os.path.join(tmp, "workloads")
        os.mkdir(wl_dir)
        wl_files, wl_sizes = workload_cases(catalogue, selected, typical,
                                            "default" if args.sizes == "default" else "all")
        for family, cases in wl_files.items():
            with open(os.path.join(wl_dir, family + ".json"), "w") as f:
                json.dump({"cases": cases}, f)
        if wl_files and (args.repeat or args.instructions == "all"):
            runners = {os.path.realpath(b.runner): b for b in reversed(builds)}  # each runner once
            for b in runners.values():
                check = run_runner(b.runner,
                                   ["--bin", b.bin, "--cases", wl_dir, "--gtest_filter=Corpus.CaseFilesAreValid"] +
                                   args.runner_programs,
                                   os.path.join(tmp, "workloads.json"), keep_corpus=True)
                for t in check.values():
                    for f in t.get("failures", []):
                        raise BadInput(f"{args.catalogue}: a workload is not a valid case: "
                                       f"{f.get('failure', '').splitlines()[-1]}")
        typical_filter = ":".join(f"{suite(p)}.{catalogue[p]['typical']}" for p in selected)
        wl_filter = ":".join(f"{suite(p)}.{c}" for p, c in wl_sizes)
        for i, b in enumerate(builds):
            # Each build's runs in a folder of their own (one build: the
            # temporary folder itself).
            b.work = tmp if len(builds) == 1 else os.path.join(tmp, f"set-{i}")
            if b.work != tmp:
                os.mkdir(b.work)
            b.common = ["--bin", b.bin, "--timeout-scale", args.timeout_scale] + args.runner_programs

        # Timed runs: every typical case and every workload, one after
        # another, in rounds, one runner a round; each run's cost is the
        # program's own (wait4).
        if args.repeat:
            timed_dir = with_workloads(args.cases, wl_files, os.path.join(tmp, "timed")) if wl_files else args.cases
            timed_filter = "--gtest_filter=" + typical_filter + (":" + wl_filter if wl_filter else "")
            rounds = timed_rounds(args, builds, timed_dir, timed_filter, started)
            for b, st, runs in zip(builds, states, rounds):
                timed_results(b, st, runs, catalogue, wl_sizes, timed_dir, selected, keep_rounds=len(builds) > 1)
        for b, st in zip(builds, states):
            the_rest(b, st, catalogue, selected, wl_dir, wl_sizes)

    docs = []
    for b, st in zip(builds, states):
        st["timings"]["total"] = round(time.monotonic() - st["started"], 3)
        doc = {"schema": SCHEMA, "build": st["info"],
               "settings": {"repeat": args.repeat, "correctness": args.correctness, "instructions": args.instructions,
                            "sizes": args.sizes, "jobs": args.jobs},
               "seconds": st["timings"], "programs": st["programs"]}
        if args.shard:
            doc["settings"]["shard"] = f"{args.shard[0]}/{args.shard[1]}"
        docs.append(doc)
    try:
        outputs.write_all([(b.output, json.dumps(doc, indent=1, sort_keys=True) + "\n")
                           for b, doc in zip(builds, docs)], prefix=".results-")
    except outputs.OutputError as e:
        raise BadInput(str(e))
    return docs


def prepare(args, catalogue, selected, started):
    """What a build's set holds before any run: its programs' static
    metrics, labels and compile times, and the build."""
    missing = [p for p in selected if not os.path.isfile(os.path.join(args.bin, p))]
    if missing:
        raise BadInput(f"{args.bin}: {len(missing)} programs missing: {', '.join(missing[:5])}"
                       f"{' ...' if len(missing) > 5 else ''}")
    programs = {}
    for p in selected:
        programs[p] = {"family": catalogue[p]["family"], "folder": catalogue[p]["folder"],
                       "static": static_metrics(os.path.join(args.bin, p)), "compile": None,
                       "typical": {"case": catalogue[p]["typical"]}, "workload": [],
                       "cases": None}
    timings = {"static": round(time.monotonic() - started, 3)}
    # The CTest labels of each program (its family and its traits), as the
    # runner gives them, for compare --label.
    labels = run_text([args.runner, "--labels", "--catalogue", args.catalogue]) \
        if args.runner and os.access(args.runner, os.X_OK) else None
    for line in (labels or "").splitlines():
        words = line.split()
        if len(words) == 3 and words[0] in programs:
            programs[words[0]]["labels"] = words[2].split(",")
    for p in programs.values():
        p.setdefault("labels", [p["family"]])
    info = build_info(args, selected)
    info["cases_hash"] = cases_hash(args.cases, args.catalogue)
    times, source = compile_times(args, selected)
    for p, t in times.items():
        programs[p]["compile"] = t
    info["compile_times"] = source
    if not args.label:
        args.label = info["preset"] or os.path.basename(os.path.normpath(args.build or args.bin))
    info["label"] = args.label
    return {"programs": programs, "timings": timings, "info": info, "started": started}


# Two builds measured at once take turns in chunks of this many cases, so
# that a spell of noise on the machine (seconds long) falls on both alike.
TURN_CASES = 16


def timed_rounds(args, builds, timed_dir, timed_filter, started):
    """Runs the timed rounds: per build, {(program, case): {round: test
    object}}. Two builds take turns within each round, a few cases at a
    time: in each turn the one that goes first alternates, from turn to turn
    and from round to round, so that neither always meets a warmer or a
    busier machine."""
    runs = [{} for _ in builds]
    took = [0.0] * len(builds)
    floor = 0.0
    progress = outputs.Progress("measure")
    names = timed_filter[len("--gtest_filter="):].split(":")
    turns = [names] if len(builds) == 1 else [names[i:i + TURN_CASES] for i in range(0, len(names), TURN_CASES)]
    steps, done = args.repeat * len(builds) * len(turns), 0
    for r in range(args.repeat):
        for j, turn in enumerate(turns):
            order = list(range(len(builds))) if (r + j) % 2 == 0 else list(reversed(range(len(builds))))
            for i in order:
                b = builds[i]
                timed = b.common + ["-j1", "--cases", timed_dir, "--gtest_filter=" + ":".join(turn)]
                progress.step("timed rounds", done, steps, started)
                done += 1
                # The floor before the round and after it by turns, so that
                # neither always meets a warmer or a busier machine.
                if args.floor and r % 2 == 0:
                    floor += runner_floor(b.runner, timed)
                t0 = time.monotonic()
                got = run_runner(b.runner, timed, os.path.join(b.work, f"timed-{r}-{j}.json"))
                took[i] += time.monotonic() - t0
                if args.floor and r % 2 == 1:
                    floor += runner_floor(b.runner, timed)
                for key, t in got.items():
                    runs[i].setdefault(key, {})[r] = t
    progress.end()
    for b, t in zip(builds, took):
        b.took = t
    args.floor_took = floor
    return runs


def timed_results(args, st, runs, catalogue, wl_sizes, timed_dir, selected, keep_rounds):
    """A build's timed values from its rounds (with `keep_rounds`, each
    value's rounds in order, null where a round has none), then its peak
    memory."""
    programs, timings = st["programs"], st["timings"]
    timings["timed_runs"] = round(args.took, 3)
    if args.floor:
        timings["floor"] = round(args.floor_took, 3)
    # What the programs themselves took, from their starts to their ends.
    timings["programs"] = round(sum(float(t["wall_us"]) for ts in runs.values() for t in ts.values()
                                    if "wall_us" in t) * 1e-6, 3)
    for (p, c), by_round in runs.items():
        if p not in programs:
            continue
        ts = [by_round[r] for r in sorted(by_round)]
        m = {"verdict": "passed" if all(verdict(t) == "passed" for t in ts) else
             ("skipped" if all(verdict(t) == "skipped" for t in ts) else "failed")}
        for key, name, scale in (("wall_us", "wall", 1e-6), ("user_us", "user", 1e-6),
                                 ("sys_us", "sys", 1e-6), ("maxrss_kb", "maxrss_kb", 1)):
            vals = [float(t[key]) * scale for t in ts if key in t]
            m[name] = summary(vals)
            if keep_rounds and m[name] and name != "maxrss_kb":
                m[name]["rounds"] = [float(by_round[r][key]) * scale if r in by_round and key in by_round[r]
                                     else None for r in range(args.repeat)]
        if (p, c) in wl_sizes:
            programs[p]["workload"].append(dict({"size": wl_sizes[(p, c)]}, **m))
        elif c == catalogue[p]["typical"]:
            programs[p]["typical"].update(m)

    # Peak memory of the program alone, once per run: through a small
    # starter, since wait4's peak for a child of the runner counts the
    # runner's own memory, which the child carried over to its exec.
    t0 = time.monotonic()
    peaks = peak_memory(args, args.work, timed_dir, selected, catalogue, wl_sizes)
    timings["memory"] = round(time.monotonic() - t0, 3)
    for p in programs:
        runs_of = [programs[p]["typical"]] + programs[p]["workload"]
        names = [catalogue[p]["typical"]] + [c for (q, c) in wl_sizes if q == p]
        for run, c in zip(runs_of, names):
            if "wall" not in run and "verdict" not in run:
                continue
            run["maxrss_kb"] = summary(peaks.get((p, c), []))


def the_rest(args, st, catalogue, selected, wl_dir, wl_sizes):
    """A build's correctness, instructions and growth, after its timed runs."""
    programs, timings, info, tmp, common = st["programs"], st["timings"], st["info"], args.work, args.common
    # Correctness: every case once, the runner sharded over the cores.
    if args.correctness == "all":
        t0 = time.monotonic()
        shards = args.jobs
        results = {}
        with concurrent.futures.ThreadPoolExecutor(shards) as pool:
            futures = [pool.submit(run_runner, args.runner,
                                   common + ["--cases", args.cases, "--gtest_filter=" +
                                             ":".join(f"{suite(p)}.*" for p in selected) +
                                             "-Corpus.*:Catalogue.*"],
                                   os.path.join(tmp, f"cases-{i}.json"),
                                   {"GTEST_TOTAL_SHARDS": str(shards), "GTEST_SHARD_INDEX": str(i)})
                       for i in range(shards)]
            for fu in futures:
                results.update(fu.result())
        timings["cases"] = round(time.monotonic() - t0, 3)
        for p in programs:
            programs[p]["cases"] = {"passed": [], "failed": [], "skipped": []}
        for (p, c), t in sorted(results.items()):
            if p in programs:
                programs[p]["cases"][verdict(t)].append(c)
    elif args.correctness == "typical" and args.repeat:
        for p in programs:
            v = programs[p]["typical"].get("verdict")
            programs[p]["cases"] = {k: ([programs[p]["typical"]["case"]] if v == k else [])
                                    for k in ("passed", "failed", "skipped")}

    # Instructions, under callgrind.
    if args.instructions != "none":
        t0 = time.monotonic()
        jobs_list = [(p, catalogue[p]["typical"], args.cases) for p in selected]
        if args.instructions == "all":
            jobs_list += [(p, c, wl_dir) for p, c in wl_sizes]
        known = reusable_counts(args, info, programs, wl_sizes, catalogue)
        jobs_list = [j + (n,) for n, j in enumerate(jobs_list) if (j[0], j[1]) not in known]
        counted = instructions(args, jobs_list, tmp) if jobs_list else {}
        counted.update({k: dict(v, reused=True) for k, v in known.items()})
        timings["instructions_reused"] = len(known)
        timings["instructions"] = round(time.monotonic() - t0, 3)
        for (p, c), r in counted.items():
            if (p, c) in wl_sizes:
                for w in programs[p]["workload"]:
                    if w["size"] == wl_sizes[(p, c)]:
                        w["instructions"] = r
                        break
                else:
                    programs[p]["workload"].append({"size": wl_sizes[(p, c)], "instructions": r})
            else:
                programs[p]["typical"]["instructions"] = r
    # How the cost grows with the input: the exponent k in cost ~ size^k,
    # fitted over every size (least squares on the logarithms), for own
    # instructions (growth), all instructions (growth_total: quadratic
    # work inside the C library shows only there) and CPU time.
    for p in programs:
        ws = sorted(programs[p]["workload"], key=lambda w: w["size"])
        default = (catalogue[p].get("workload") or {}).get("sizes", [None])[0]
        for w in ws:
            w["default"] = w["size"] == default
        programs[p]["workload"] = ws
        programs[p]["growth"] = growth(ws, lambda w: (w.get("instructions") or {}).get("own"))
        programs[p]["growth_total"] = growth(ws, lambda w: (w.get("instructions") or {}).get("total"))
        programs[p]["growth_cpu"] = growth(ws, lambda w: cpu_median(w))


def growth(workloads, cost):
    """The exponent k of cost ~ size^k over the sizes that have a cost (least
    squares on the logarithms); None with fewer than two sizes."""
    pts = [(math.log(w["size"]), math.log(c)) for w in workloads for c in [cost(w)] if c and c > 0 and w["size"] > 0]
    if len({x for x, _ in pts}) < 2:
        return None
    mx = sum(x for x, _ in pts) / len(pts)
    my = sum(y for _, y in pts) / len(pts)
    return round(sum((x - mx) * (y - my) for x, y in pts) / sum((x - mx) ** 2 for x, _ in pts), 3)


def cpu_median(run):
    u, s = run.get("user"), run.get("sys")
    if not u or not s:
        return None
    return u["median"] + s["median"]


def peak_memory(args, tmp, cases_dir, selected, catalogue, wl_sizes):
    """{(program, case): [peak kB of the program alone, ...]} for the typical
    cases and workloads, each run --repeat times through
    toolkit/scripts/peak-memory (built
    here, statically, so that what its child carries over is a few pages).
    Every runner run holds one case per program, so a starter's line tells
    its case by the program's name; runs sharing a name in one case (a case
    that runs its program twice) keep their highest peak."""
    spawner = os.path.join(tmp, "peak-memory")
    source = peak_memory_source()
    compiler = os.environ.get("CXX", "c++")
    for extra in (["-static"], []):
        p = subprocess.run([compiler, "-std=c++20", "-O2", *extra, "-o", spawner, source], capture_output=True)
        if p.returncode == 0:
            break
    else:
        raise BadInput(f"{source}: cannot be compiled with {compiler}: "
                       f"{(p.stderr.decode(errors='replace').strip().splitlines() or [''])[-1]}")
    groups = [[(p, catalogue[p]["typical"]) for p in selected]]
    per_program = {}
    for (p, c) in wl_sizes:
        per_program.setdefault(p, []).append((p, c))
    for i in range(max((len(v) for v in per_program.values()), default=0)):
        groups.append([v[i] for v in per_program.values() if len(v) > i])
    peaks = {}
    rounds = [(n, group, r) for r in range(args.repeat) for n, group in enumerate(groups)]
    progress = outputs.Progress("measure")
    started = time.monotonic()
    for done, (n, group, r) in enumerate(rounds):
        progress.step("peak-memory runs", done, len(rounds), started)
        report = os.path.join(tmp, f"peaks-{n}-{r}.txt")
        wrap = f"{spawner} {report} {{argv0}} {{program}}"
        cmd = [args.runner, "--bin", args.bin, "--timeout-scale", args.timeout_scale, "--cases", cases_dir,
               "-j", str(args.jobs), "--wrap", wrap,
               "--gtest_filter=" + ":".join(f"{suite(p)}.{c}" for p, c in group)] + args.runner_programs
        run_limited(cmd, 3600)  # verdicts under the starter are not judged: the timed runs judge
        by_path = {}
        if os.path.exists(report):
            with open(report) as f:
                for line in f:
                    words = line.rstrip("\n").split(" ", 3)
                    if len(words) == 4 and words[0].isdigit():
                        name = os.path.basename(words[3])
                        by_path[name] = max(by_path.get(name, 0), int(words[0]))
        for p, c in group:
            if p in by_path:
                peaks.setdefault((p, c), []).append(by_path[p])
    progress.end()
    return peaks


def workload_share(p):
    """(size, share): the own instructions of a program's workload at its
    largest counted size (the default one) over all the instructions of its
    typical run, a whole start-up; None where either was not counted."""
    counted = [w for w in p["workload"] if (w.get("instructions") or {}).get("own")]
    start = (p["typical"].get("instructions") or {}).get("total")
    if not counted or not start:
        return None
    w = max(counted, key=lambda w: w["size"])
    return w["size"], w["instructions"]["own"] / start


def main(argv):
    try:
        args = parse_args(argv)
        docs = measure(args)
    except BadInput as e:
        print(f"measure: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    for doc, output in zip(docs, [args.output] + ([args.other.output] if args.other else [])):
        report(doc, output)
    return 0


def report(doc, output):
    """What measure says on standard output of one set it wrote."""
    failed = sum(len(p["cases"]["failed"]) for p in doc["programs"].values() if p["cases"])
    for p, v in sorted(doc["programs"].items()):
        for key, what in (("growth", "own instructions"), ("growth_total", "all instructions"),
                          ("growth_cpu", "CPU time")):
            if v.get(key) and v[key] > 1.15:
                print(f"measure: {p} grows faster than its input: {what} ~ size^{v[key]}")
        share = workload_share(v)
        if share is not None and share[1] < 10:
            print(f"measure: {p}'s workload at size {share[0]} runs {share[1]:.2f} times a start-up's "
                  f"instructions in its own code (fewer than 10)")
    print(f"measure: {len(doc['programs'])} programs of {doc['build']['label']} -> {output} "
          f"({doc['seconds']['total']:.1f} s; {failed} failed cases)")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
