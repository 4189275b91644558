"""clicorpus triage: from a failing case to a bug report.

    clicorpus triage CASE --cc COMPILER [--flags "-O2"] [--trusted "-O0"] [-o DIR]

Rebuilds the case's program with the flags under test and with trusted
flags, runs the case against both and says what kind of failure it is; for
a failure that only the optimised build shows it bisects the optimisation
flags (gcc: delta debugging over the level's `-fno-...` switches) or passes
(clang: `-mllvm -opt-bisect-limit=N`), reduces the program with cvise under
a test that keeps it free of undefined behaviour, and writes a bug-report
folder. Exit status: 0 the case does not fail; 1 a failure was triaged (or
fails at the trusted flags too); 2 bad usage or bad input.
"""
from __future__ import annotations

import argparse
import json
import os
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

if __package__ in (None, ""):  # run as a file of the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from clicorpus import corpus, interesting, sandbox  # noqa: E402
from clicorpus.corpus import BadInput  # noqa: E402

TOOL = "clicorpus triage"
BISECT_LINE = re.compile(r"^BISECT: (NOT )?running pass \((\d+)\) (.*)$")
GCC_ENABLED = re.compile(r"^\s+(-f[A-Za-z0-9][A-Za-z0-9_-]*)\s+\[enabled\]\s*$")


class Triage:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.start = time.monotonic()
        self.budget = float(args.budget)
        self.cc = shlex.split(args.cc)
        self.flags = shlex.split(args.flags)
        self.trusted = shlex.split(args.trusted)
        self.runner = Path(args.runner) if args.runner else corpus.runner_path()
        self.tries = 0
        self.case = corpus.find_case(args.case)
        self.name = args.case
        self.program = self.case["program"]
        catalogue = corpus.load_catalogue()
        if self.program not in catalogue:
            raise BadInput(f"{self.program}: not in the catalogue")
        self.entry = catalogue[self.program]
        self.source = corpus.ROOT / self.entry["source"]
        if not self.cc or corpus.which(self.cc[0]) is None:
            raise BadInput(f"{args.cc}: no such compiler")
        if "/" in self.cc[0]:  # the reducer's tests run in folders of their own
            self.cc[0] = os.path.abspath(self.cc[0])
        if not self.runner.is_file():
            raise BadInput(f"{self.runner}: no runner (build it: cmake --build --preset default)")
        if not args.no_reduce and corpus.which(args.reducer) is None:
            raise BadInput(f"{args.reducer}: not installed (apt-get install cvise), or give --no-reduce")
        if "faults" in self.case:
            raise BadInput(f"{self.name}: a case with injected faults cannot be reduced outside the runner")
        self.scratch = Path(tempfile.mkdtemp(prefix="clicorpus-triage-"))

    # -- helpers ---------------------------------------------------------
    def left(self) -> float:
        return self.budget - (time.monotonic() - self.start)

    def say(self, step: str, message: str) -> None:
        corpus.progress(TOOL, f"[{time.monotonic() - self.start:6.1f}s] {step}: {message}")

    def compile(self, flags: list[str], tag: str, source: Path | None = None) -> Path | None:
        d = self.scratch / tag
        d.mkdir(exist_ok=True)
        out = d / self.program
        if out.exists():
            out.unlink()
        ok = interesting.compile_program(self.cc, flags, source or self.source, out)
        return out if ok else None

    def case_passes(self, binary: Path) -> bool:
        """The runner's verdict on the case for this one built program."""
        r = subprocess.run([str(self.runner), "--bin", str(binary.parent), "--programs", self.program,
                            f"--gtest_filter={self.name}", "-j", "1"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode == 2:
            raise BadInput(f"the runner refused the case: {r.stderr.decode(errors='replace').strip().splitlines()[-1:]}")
        return r.returncode == 0

    def passes_with(self, flags: list[str], tag: str = "try") -> bool | None:
        self.tries += 1
        b = self.compile(flags, tag)
        if b is None:
            return None
        return self.case_passes(b)

    def compiler_kind(self) -> str:
        if self.args.kind:
            return self.args.kind
        r = subprocess.run(self.cc + ["--version"], capture_output=True, text=True)
        return "clang" if "clang" in r.stdout.lower() else "gcc"

    def version(self) -> str:
        r = subprocess.run(self.cc + ["--version"], capture_output=True, text=True)
        return r.stdout.strip()

    # -- steps -----------------------------------------------------------
    def classify(self) -> str:
        self.say("classify", f"building {self.program} with {' '.join(self.flags)} and with {' '.join(self.trusted)}")
        test = self.compile(self.flags, "test")
        good = self.compile(self.trusted, "trusted")
        if test is None or good is None:
            raise BadInput(f"{self.source.name} does not compile with {' '.join(self.cc)} "
                           f"{' '.join(self.flags if test is None else self.trusted)}")
        t_ok, g_ok = self.case_passes(test), self.case_passes(good)
        if t_ok:
            return "passes"
        return "optimisation" if g_ok else "trusted-fails"

    def bisect_gcc(self) -> dict:
        r = subprocess.run(self.cc + ["-Q", "--help=optimizers"] + self.flags, capture_output=True, text=True)
        enabled = [m.group(1) for line in r.stdout.splitlines() if (m := GCC_ENABLED.match(line))]
        self.say("bisect", f"gcc: {len(enabled)} optimisation flags enabled by {' '.join(self.flags)}")

        def fixes(subset: list[str]) -> bool:
            if self.left() <= 0:
                raise TimeoutError
            ok = self.passes_with(self.flags + ["-fno-" + f[2:] for f in subset]) is True
            self.say("bisect", f"try {self.tries}: {len(subset)} flags off -> {'passes' if ok else 'fails'}")
            return ok
        if not enabled or not fixes(enabled):
            return {"kind": "gcc", "flags": None, "enabled": len(enabled),
                    "note": "turning off every flag the level enables does not make the case pass"}
        found = ddmin(enabled, fixes)
        return {"kind": "gcc", "flags": found, "enabled": len(enabled), "tries": self.tries}

    def bisect_clang(self) -> dict:
        def bisect_lines(limit: int) -> list[str]:
            out = self.scratch / "bisect.o"
            r = subprocess.run(self.cc + ["-std=c++20", "-w"] + self.flags +
                               ["-mllvm", f"-opt-bisect-limit={limit}", "-c", str(self.source), "-o", str(out)],
                               capture_output=True, text=True)
            return [line for line in r.stderr.splitlines() if BISECT_LINE.match(line)]
        lines = bisect_lines(-1)
        if not lines:
            return {"kind": "clang", "pass": None, "note": "the compiler printed no BISECT lines"}
        total = max(int(BISECT_LINE.match(line).group(2)) for line in lines)
        self.say("bisect", f"clang: {total} passes at {' '.join(self.flags)}")

        def fails_at(n: int) -> bool:
            if self.left() <= 0:
                raise TimeoutError
            ok = self.passes_with(self.flags + ["-mllvm", f"-opt-bisect-limit={n}"])
            self.say("bisect", f"try {self.tries}: limit {n} -> {'passes' if ok else 'fails'}")
            return ok is False
        if fails_at(0):
            return {"kind": "clang", "pass": None, "total": total,
                    "note": "the case fails with no optimisation pass run (-opt-bisect-limit=0)"}
        lo, hi = 0, total  # passes at lo, fails at hi (without a limit it fails)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if fails_at(mid):
                hi = mid
            else:
                lo = mid
        named = [line for line in bisect_lines(hi) if int(BISECT_LINE.match(line).group(2)) == hi]
        what = BISECT_LINE.match(named[0]).group(3) if named else "?"
        return {"kind": "clang", "pass": hi, "name": what, "total": total, "tries": self.tries,
                "line": named[0] if named else None}

    def reduce(self, folder: Path) -> tuple[Path, int, int]:
        work = self.scratch / "reduce"
        work.mkdir()
        target = work / self.source.name
        shutil.copy(self.source, target)
        state = {"cc": self.cc, "flags": self.flags, "trusted": self.trusted, "program": self.program,
                 "case": self.case, "varies": self.entry.get("varies", []), "timeout": 5}
        state_file = self.scratch / "state.json"
        script = work / "interesting.sh"
        script.write_text("#!/bin/sh\nexec /usr/bin/python3 %s %s %s\n" % (
            shlex.quote(str(Path(interesting.__file__).resolve())), shlex.quote(str(state_file)),
            shlex.quote(target.name)))
        script.chmod(0o755)
        size0 = target.stat().st_size
        ok, why = interesting.check(state, target)
        if not ok:
            self.say("reduce", f"the original source is not a reproducer outside the runner ({why}); not reduced")
            return target, size0, size0
        # What the reduction keeps: a hang only when the original hangs.
        state["hangs"] = "does not end" in why
        state_file.write_text(json.dumps(state))
        cmd = [self.args.reducer, "--n", str(self.args.jobs), "--timeout", "60", "--tidy",
               "--skip-interestingness-test-check", str(script), target.name]
        self.say("reduce", f"{self.args.reducer} from {size0} bytes, budget {max(0, self.left()):.0f}s")
        # the reducer's folders, and its tests', go under the scratch folder,
        # which goes when triage ends, even when the budget cuts a test short
        tmp = self.scratch / "tmp"
        tmp.mkdir()
        proc = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, text=True,
                                env=dict(os.environ, TMPDIR=str(tmp)))
        best = size0
        stopped = False
        tail: list[str] = []

        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        while True:
            if self.left() <= 0:
                stopped = True
                break
            if not sel.select(timeout=1.0):
                continue
            line = proc.stdout.readline()
            if not line:
                break
            tail = (tail + [line.rstrip()])[-5:]
            if self.args.verbose:
                self.say("reduce", line.rstrip())
            m = re.search(r"\(([-\d.]+) ?%, (\d+) bytes", line)
            if m and int(m.group(2)) < best:
                best = int(m.group(2))
                self.say("reduce", f"best so far {best} bytes")
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        if stopped:
            self.say("reduce", "time budget spent; keeping the smallest reproducer so far")
        elif proc.returncode != 0:
            self.say("reduce", f"{self.args.reducer} ended with status {proc.returncode}: {' | '.join(tail)}")
        # cvise writes each success into the file: check it and fall back if a kill left it torn
        ok, _ = interesting.check(state, target)
        if not ok:
            self.say("reduce", "the file left behind is no reproducer; keeping the original")
            shutil.copy(self.source, target)
        return target, size0, target.stat().st_size

    def report(self, folder: Path, result: dict, reduced: Path | None, size0: int, size1: int) -> None:
        folder.mkdir(parents=True, exist_ok=True)
        src = reduced or self.source
        shutil.copy(src, folder / "reduced.cpp")
        shutil.copy(self.source, folder / "original.cpp")
        cc = " ".join(shlex.quote(c) for c in self.cc)
        test_cmd = f"{cc} -std=c++20 {' '.join(self.flags)} reduced.cpp -o {self.program}-test"
        good_cmd = f"{cc} -std=c++20 {' '.join(self.trusted)} reduced.cpp -o {self.program}-trusted"
        (folder / "compile-test.sh").write_text("#!/bin/sh\n" + test_cmd + "\n")
        (folder / "compile-trusted.sh").write_text("#!/bin/sh\n" + good_cmd + "\n")
        # the case's input, and a command that runs a build on it
        inp = folder / "input"
        inp.mkdir(exist_ok=True)
        for rel, entry in self.case.get("files", {}).items():
            if isinstance(entry, (str, list)) or (isinstance(entry, dict) and ("hex" in entry or "repeat" in entry)):
                p = inp / rel
                p.parent.mkdir(parents=True, exist_ok=True)
                p.write_bytes(corpus.to_bytes(entry))
        if "stdin" in self.case:
            (folder / "stdin").write_bytes(corpus.to_bytes(self.case["stdin"]))
        args = " ".join(shlex.quote(corpus.to_bytes(a).decode(errors="replace")) for a in self.case.get("args", []))
        envs = " ".join(f"{k}={shlex.quote(corpus.to_bytes(v).decode(errors='replace'))}"
                        for k, v in self.case.get("env", {}).items() if v is not None)
        redirect = " < ../stdin" if "stdin" in self.case else " < /dev/null"
        run_cmd = f"cd input && {('env ' + envs + ' ') if envs else ''}../$1 {args}{redirect}"
        (folder / "run.sh").write_text("#!/bin/sh\n# sh run.sh ./" + self.program + "-test\n" + run_cmd + "\n")
        (folder / "case.json").write_text(json.dumps({"cases": [self.case]}, indent=1) + "\n")
        show = subprocess.run([str(self.runner), "--show", self.name], capture_output=True)
        if show.returncode == 0:
            (folder / "case-show.sh").write_bytes(show.stdout)
        outs = {}
        for tag, flags in (("test", self.flags), ("trusted", self.trusted)):
            b = self.compile(flags, "report-" + tag, src)
            o = sandbox.run(self.case, b, timeout=10) if b else None
            text = o.describe() if o else "(does not compile)"
            if o:
                (folder / f"stdout-{tag}.txt").write_bytes(o.stdout)
                (folder / f"stderr-{tag}.txt").write_bytes(o.stderr)
                (folder / f"status-{tag}.txt").write_text(
                    (f"signal {o.signal}" if o.signal is not None else f"status {o.status}") + "\n")
            outs[tag] = text
        version = self.version()
        (folder / "compiler-version.txt").write_text(version + "\n")
        (folder / "bisect.json").write_text(json.dumps(result, indent=1) + "\n")
        if result.get("kind") == "gcc":
            found = (" ".join(result["flags"]) if result.get("flags") else result.get("note", "none"))
            bis = f"Flags whose `-fno-…` alone makes the case pass: **{found}** " \
                  f"(of {result.get('enabled')} flags enabled by `{' '.join(self.flags)}`, {self.tries} builds)."
        else:
            bis = (f"First pass whose inclusion makes the case fail: **({result['pass']}) {result['name']}** "
                   f"(`-mllvm -opt-bisect-limit={result['pass'] - 1}` passes, `={result['pass']}` fails; "
                   f"{result.get('total')} passes in all)." if result.get("pass")
                   else result.get("note", "no pass found"))
        reduced_text = (folder / "reduced.cpp").read_text(errors="replace")
        md = f"""# Miscompilation of `{self.program}` with `{' '.join(self.cc)} {' '.join(self.flags)}`

The program below prints something else when built with `{' '.join(self.flags)}` than when built
with `{' '.join(self.trusted)}`. Built with `{' '.join(self.trusted)} -fsanitize=address,undefined` it runs
cleanly on the same input, so the difference is not undefined behaviour in the program.

## Compiler

```
{version}
```

## Reproduce

```sh
{test_cmd}
{good_cmd}
sh run.sh ./{self.program}-test      # {outs.get('test')}
sh run.sh ./{self.program}-trusted   # {outs.get('trusted')}
```

## Program ({size1} bytes, reduced from {size0})

```cpp
{reduced_text.rstrip()}
```

## Where

{bis}

Found by the clicorpus case `{self.name}` (`case.json`; `case-show.sh` reproduces the original case).
"""
        (folder / "REPORT.md").write_text(md)

    def run(self) -> int:
        try:
            kind = self.classify()
            if kind == "passes":
                self.say("classify", f"{self.name} passes with {' '.join(self.flags)}: does not fail "
                         "(flaky, or it depends on the environment); nothing to triage")
                return 0
            if kind == "trusted-fails":
                self.say("classify", f"{self.name} fails at {' '.join(self.trusted)} too: not an "
                         "optimisation problem; stopping")
                return 1
            self.say("classify", f"{self.name} fails only with {' '.join(self.flags)}: an optimisation problem")
            try:
                result = self.bisect_clang() if self.compiler_kind() == "clang" else self.bisect_gcc()
            except TimeoutError:
                result = {"kind": self.compiler_kind(), "note": "time budget spent while bisecting"}
            self.say("bisect", json.dumps(result))
            folder = Path(self.args.output or f"triage-{self.name}")
            reduced, size0, size1 = None, self.source.stat().st_size, self.source.stat().st_size
            if not self.args.no_reduce and self.left() > 0:
                reduced, size0, size1 = self.reduce(folder)
            self.report(folder, result, reduced, size0, size1)
            self.say("report", f"{folder}/REPORT.md ({size1} bytes of source, from {size0}), "
                     f"{self.tries} builds bisected, {time.monotonic() - self.start:.1f}s")
            return 1
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)


def ddmin(items: list[str], test) -> list[str]:
    """A smallest subset (1-minimal) for which test holds, by delta debugging."""
    n = 2
    while len(items) >= 2:
        size = -(-len(items) // n)
        chunks = [items[i:i + size] for i in range(0, len(items), size)]
        for c in chunks:
            if test(c):
                items, n = c, 2
                break
        else:
            for i in range(len(chunks)):
                rest = [x for j, ch in enumerate(chunks) if j != i for x in ch]
                if len(chunks) > 2 and test(rest):
                    items, n = rest, max(n - 1, 2)
                    break
            else:
                if n >= len(items):
                    break
                n = min(2 * n, len(items))
    return items


def main(argv: list[str]) -> int:
    p = corpus.ArgParser(prog="clicorpus triage", description=__doc__.split("\n\n")[0])
    p.add_argument("case", help="the failing case, e.g. line_echo_01.copies_file")
    p.add_argument("--cc", default="g++", help="the compiler of the build under test (default g++)")
    p.add_argument("--flags", default="-O2", help="its flags (default -O2)")
    p.add_argument("--trusted", default="-O0", help="the trusted flags, same compiler (default -O0)")
    p.add_argument("--kind", choices=("gcc", "clang"), help="how to bisect (default: from --version)")
    p.add_argument("-o", "--output", help="the bug-report folder (default triage-CASE)")
    p.add_argument("--budget", type=float, default=600, help="seconds for the whole triage (default 600)")
    p.add_argument("--no-reduce", action="store_true", help="bisect only; do not reduce the program")
    p.add_argument("--reducer", default="cvise", help="the reducer (default cvise)")
    p.add_argument("-j", "--jobs", type=int, default=2, help="reducer processes (default 2)")
    p.add_argument("--runner", help="the runner (default: this tree's build)")
    p.add_argument("-v", "--verbose", action="store_true", help="show the reducer's own lines")
    args = p.parse_args(corpus.glue_values(argv, ("--flags", "--trusted", "--cc")))
    try:
        if args.output and Path(args.output).exists() and not Path(args.output).is_dir():
            raise BadInput(f"{args.output}: exists and is not a folder")
        return Triage(args).run()
    except BadInput as e:
        return corpus.fail(TOOL, str(e))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
