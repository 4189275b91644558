#!/usr/bin/python3
"""Every case's --show script agrees with the runner on a good build.

usage: show-every-case.py RUNNER BIN [-j N] [--cases DIR]

Lists the runner's cases, prints each one's script (RUNNER --show CASE),
runs it with sh against the programs of BIN, N at a time, and expects PASS
(or SKIPPED, where the runner skips the case in this build) and exit status
0 from each; from the cases that need a terminal (named
below, and no others), the message that says so and status 3. Exit status:
0 when every script agrees, 1 when one does not, 2 on bad usage.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# The cases whose program is given a terminal: a script cannot give one.
NEEDS_TERMINAL = {
    "opt_parse_03.a_merged_on_a_terminal",
    "shell_run_01.success_then_failed_wait_tty",
    "shell_run_02.announcement_after_command_output_tty",
    "shell_run_07.line_before_command_output_on_tty",
    "spawn_04.starts_gprof_tty",
    "spawn_04.option_first_tty",
}
NEEDS_TERMINAL_STATUS = 3
SCRIPT_TIMEOUT = 120  # seconds: a script that runs longer has hung


def list_cases(runner: str, common: list[str]) -> list[str]:
    listed = subprocess.run([runner, *common, "--gtest_list_tests"], capture_output=True, text=True, check=False)
    if listed.returncode != 0:
        raise RuntimeError("cannot list the cases: " + (listed.stderr.strip() or listed.stdout.strip()))
    cases, suite = [], ""
    for line in listed.stdout.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        elif suite not in ("Corpus.", "Catalogue."):
            cases.append(suite + line.split()[0])
    return cases


def check(runner: str, common: list[str], binary: str, folder: str, case: str) -> str:
    """Returns "" when the script of `case` agrees, else what went wrong."""
    shown = subprocess.run([runner, *common, "--show", case], capture_output=True, check=False)
    if shown.returncode != 0:
        return f"--show {case}: status {shown.returncode}: {shown.stderr.decode(errors='replace').strip()}"
    script = os.path.join(folder, case + ".sh")
    with open(script, "wb") as f:
        f.write(shown.stdout)
    try:
        ran = subprocess.run(["sh", script, binary], capture_output=True, timeout=SCRIPT_TIMEOUT, check=False,
                             stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{case}: the script did not end within {SCRIPT_TIMEOUT} s"
    said = (ran.stdout + ran.stderr).decode(errors="replace")
    if case in NEEDS_TERMINAL:
        if ran.returncode == NEEDS_TERMINAL_STATUS and said.startswith("needs a terminal"):
            return ""
        return f"{case}: needs a terminal, but its script said (status {ran.returncode}):\n{said}"
    # SKIPPED: the runner skips the case in this build too.
    if ran.returncode == 0 and (said.startswith("PASS") or said.startswith("SKIPPED: ")):
        return ""
    return f"{case}: status {ran.returncode}:\n{said}"


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="show-every-case.py", description=__doc__.splitlines()[0])
    parser.add_argument("runner")
    parser.add_argument("bin")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--cases", help="the case files (default: the runner's)")
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:
        return 0 if stop.code == 0 else 2
    if args.jobs < 1:
        print("show-every-case.py: -j takes a positive number", file=sys.stderr)
        return 2
    common = ["--bin", os.path.abspath(args.bin)] + (["--cases", args.cases] if args.cases else [])
    try:
        cases = list_cases(args.runner, common)
    except (OSError, RuntimeError) as error:
        print(f"show-every-case.py: {error}", file=sys.stderr)
        return 2
    unknown = NEEDS_TERMINAL - set(cases)
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="show-every-case-") as folder:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            found = list(pool.map(lambda c: check(args.runner, common, os.path.abspath(args.bin), folder, c), cases))
    problems = [p for p in found if p]
    problems += [f"{c}: named as needing a terminal, but no such case" for c in sorted(unknown)]
    for p in problems:
        print(p)
    print(f"{len(cases) - len(problems)} of {len(cases)} scripts agree with the runner "
          f"({len(NEEDS_TERMINAL - unknown)} of them say they need a terminal), {time.monotonic() - start:.1f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
