#!/usr/bin/python3
"""clicorpus triage against compilers that miscompile on purpose.

fake-gcc rewrites `i + 1 < argc` into `i + 3 < argc` when -ftree-vrp is in
effect; fake-clang does it when -opt-bisect-limit reaches pass 37 (standin.py).
arg-echo-02 holds that comparison and its case pairs_then_unknown_tenth sees
the change. Triage must name -ftree-vrp, name pass 37, reduce the program
under MAX_REDUCED bytes (from 718) within its budget, write the report
folder, tell a case that does not fail or fails at -O0 too, and end bad
input with one line and exit status 2.

    tests/triage/test_triage.py [--budget SECONDS] [--keep DIR]
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
TRIAGE = ROOT / "toolkit" / "clicorpus" / "triage.py"
CASE = "arg_echo_02.pairs_then_unknown_tenth"
MAX_REDUCED = 500
REPORT_FILES = ["REPORT.md", "reduced.cpp", "original.cpp", "compile-test.sh", "compile-trusted.sh", "run.sh",
                "stdout-test.txt", "stdout-trusted.txt", "compiler-version.txt", "bisect.json", "case.json",
                "case-show.sh"]


def triage(*args: str) -> subprocess.CompletedProcess:
    r = subprocess.run(["/usr/bin/python3", str(TRIAGE), *args], capture_output=True, text=True)
    sys.stdout.write(f"$ clicorpus triage {' '.join(args)}  -> status {r.returncode}\n{r.stdout}{r.stderr}\n")
    return r


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--budget", default="150")
    ap.add_argument("--keep")
    opts = ap.parse_args()
    scratch = Path(opts.keep) if opts.keep else Path(tempfile.mkdtemp(prefix="triage-test-"))
    scratch.mkdir(parents=True, exist_ok=True)
    gcc, clang = str(HERE / "fake-gcc"), str(HERE / "fake-clang")
    failures: list[str] = []

    def expect(cond: bool, what: str) -> None:
        if not cond:
            failures.append(what)
    try:
        # bad input: one line, status 2
        for args, what in [(["line_echo_01.no_such_case", "--cc", gcc], "no such case"),
                           (["no_dot", "--cc", gcc], "not a case name"),
                           ([CASE, "--cc", "/nonexistent/g++"], "no such compiler"),
                           ([CASE, "--cc", gcc, "--reducer", "/nonexistent/cvise"], "not installed"),
                           ([CASE, "--budget"], "expected one argument")]:
            r = triage(*args)
            expect(r.returncode == 2 and len(r.stderr.strip().splitlines()) == 1 and what in r.stderr,
                   f"triage {' '.join(args)}: want one line with {what!r} and status 2")

        # not an optimisation problem, and no failure at all
        r = triage(CASE, "--cc", gcc, "--flags", "-O2", "--trusted", "-O2", "--no-reduce", "-o", str(scratch / "t"))
        expect(r.returncode == 1 and "not an optimisation problem" in r.stderr, "fails at the trusted flags too")
        r = triage(CASE, "--cc", gcc, "--flags", "-O1", "--no-reduce", "-o", str(scratch / "p"))
        expect(r.returncode == 0 and "does not fail" in r.stderr, "a case that passes")

        # clang: the pass
        r = triage(CASE, "--cc", clang, "--flags", "-O2", "--no-reduce", "-o", str(scratch / "clang"))
        res = json.loads((scratch / "clang" / "bisect.json").read_text()) if r.returncode == 1 else {}
        expect(res.get("pass") == 37 and res.get("name") == "DSEPass on main",
               f"clang bisection names pass 37 (DSEPass on main), got {res}")

        # gcc: the flag, the reduction and the report
        out = scratch / "gcc"
        r = triage(CASE, "--cc", gcc, "--flags", "-O2", "--budget", opts.budget, "-o", str(out))
        res = json.loads((out / "bisect.json").read_text()) if (out / "bisect.json").is_file() else {}
        expect(r.returncode == 1 and res.get("flags") == ["-ftree-vrp"], f"gcc bisection names -ftree-vrp, got {res}")
        for f in REPORT_FILES:
            expect((out / f).is_file(), f"report folder lacks {f}")
        if (out / "reduced.cpp").is_file():
            size = (out / "reduced.cpp").stat().st_size
            print(f"reduced to {size} bytes from {(out / 'original.cpp').stat().st_size}")
            expect(size < MAX_REDUCED, f"reduced program of {size} bytes, want under {MAX_REDUCED}")
            expect("i + 1 < argc" in (out / "reduced.cpp").read_text(), "the reduced program keeps the comparison")
            # the report's own commands reproduce it
            d = out
            subprocess.run(["sh", "compile-test.sh"], cwd=d, check=False)
            subprocess.run(["sh", "compile-trusted.sh"], cwd=d, check=False)
            # bounded: a reduced program that never ends must fail the test, not fill the memory
            bounded = "timeout 30 sh run.sh {} | head -c 1048576"
            t = subprocess.run(["sh", "-c", bounded.format("./arg-echo-02-test")], cwd=d, capture_output=True)
            g = subprocess.run(["sh", "-c", bounded.format("./arg-echo-02-trusted")], cwd=d, capture_output=True)
            expect(t.stdout != g.stdout and g.stdout == (d / "stdout-trusted.txt").read_bytes(),
                   "run.sh shows the two builds differ as the report says")
        if (out / "REPORT.md").is_file():
            expect("-ftree-vrp" in (out / "REPORT.md").read_text(), "REPORT.md names the flag")
    finally:
        if not opts.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
