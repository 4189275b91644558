"""The reduction's test: is this source still a miscompilation of the case?

Run by the script that `clicorpus triage` writes for cvise, in cvise's folder:
`interesting.py STATE SOURCE`. Exit status 0 when the source compiles with
both flag sets, its build with the trusted flags and AddressSanitizer and
UndefinedBehaviorSanitizer compiles without reading a variable before
setting it (-Werror=uninitialized) and runs the case's input cleanly and as
the trusted build does, and its output under the flags under test differs from its
output under the trusted flags; 1 otherwise.
"""
from __future__ import annotations

import json
import subprocess
import sys
import tempfile
from pathlib import Path

if __package__ in (None, ""):  # run as a file of the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from clicorpus import sandbox  # noqa: E402

SANITIZE = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all", "-g"]
SAN_ENV = {"ASAN_OPTIONS": "detect_leaks=0:exitcode=86:abort_on_error=0",
           "UBSAN_OPTIONS": "halt_on_error=1:exitcode=87:print_stacktrace=0"}
UNSET = ("-Werror=uninitialized",)
SAN_MARKS = (b"runtime error:", b"ERROR: AddressSanitizer", b"SUMMARY: UndefinedBehaviorSanitizer")


def compile_program(cc: list[str], flags: list[str], source: Path, out: Path, timeout: float = 60,
                    warnings: tuple[str, ...] = ("-w",)) -> bool:
    try:
        r = subprocess.run(cc + ["-std=c++20", *warnings] + flags + [str(source), "-o", str(out)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0


def check(state: dict, source: Path) -> tuple[bool, str]:
    cc = state["cc"]
    case = state["case"]
    varies = state.get("varies", [])
    timeout = float(state.get("timeout", 5))
    with tempfile.TemporaryDirectory(prefix="clicorpus-reduce-") as tmp:
        d = Path(tmp)
        prog = state["program"]
        (d / "t").mkdir()
        (d / "g").mkdir()
        (d / "s").mkdir()
        test, good, san = d / "t" / prog, d / "g" / prog, d / "s" / prog
        if not compile_program(cc, state["flags"], source, test):
            return False, "does not compile with the flags under test"
        if not compile_program(cc, state["trusted"], source, good):
            return False, "does not compile with the trusted flags"
        a = sandbox.run(case, good, timeout=timeout)
        if a.timed_out:
            return False, "trusted build does not end"
        b = sandbox.run(case, test, timeout=timeout)
        if a.key(varies) == b.key(varies):
            return False, "outputs agree"
        # A reduction keeps the kind of failure it started from: a wrong
        # result does not turn into a test build that never ends (a slow
        # machine's timeout would count too, and the report's commands
        # would then hang).
        if b.timed_out and not state.get("hangs", True):
            return False, "the test build does not end, and the failure reduced is a wrong result"
        # A variable read before it is set is undefined behaviour the
        # sanitizers do not see, and a reduction drifts into it (`int i;` for
        # `int i = 1;`): both compilers tell it at compile time.
        if not compile_program(cc, state["trusted"] + SANITIZE, source, san, warnings=UNSET):
            return False, "does not compile with the sanitizers, or reads a variable before setting it"
        s = sandbox.run(case, san, timeout=timeout * 4, extra_env=SAN_ENV)
        if s.status in (86, 87) or any(m in s.stderr for m in SAN_MARKS):
            return False, "the sanitizers report the trusted build"
        if s.key(varies) != a.key(varies):
            return False, "the sanitized build behaves unlike the trusted one"
        return True, "interesting: the test build does not end" if b.timed_out else "interesting"


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        sys.stderr.write("usage: interesting.py STATE SOURCE\n")
        return 2
    state = json.loads(Path(argv[0]).read_text())
    ok, why = check(state, Path(argv[1]))
    if state.get("verbose"):
        sys.stderr.write(f"interesting: {why}\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
