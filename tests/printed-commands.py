#!/usr/bin/python3
"""The command a failure report prints runs as pasted, and does what the runner's run did.

usage: printed-commands.py RUNNER BIN FIXTURES

Runs the failing cases of each case file in FIXTURES with --keep (once as
they are, once under the wrapper `env`), takes from each failure report the
command it prints, runs that through bash, and compares its standard output,
standard error and exit status with what the runner kept beside the case's
working folder. Exit status: 0 when every command agrees, 1 when one does
not, 2 on bad usage.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys

HOW = re.compile(r"^  how it ran, in (?P<work>.*) \(kept\), in bash:\n    (?P<line>.*)$", re.M)


def kept_status(root: str) -> int:
    with open(os.path.join(root, "status"), encoding="utf-8") as f:
        words = f.read().split()
    if words[0] == "exit":
        return int(words[1])
    if words[0] == "signal":
        return 128 + int(words[1])
    raise ValueError(f"{root}/status: {words[0]}")


def read(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def compare(line: str, work: str) -> str:
    """Runs the printed line; returns "" when it did what the runner's run did."""
    root = os.path.dirname(work)
    ran = subprocess.run(["bash", "-c", line], capture_output=True, check=False, stdin=subprocess.DEVNULL)
    wanted = (read(os.path.join(root, "stdout")), read(os.path.join(root, "stderr")), kept_status(root))
    got = (ran.stdout, ran.stderr, ran.returncode)
    if got == wanted:
        return ""
    return f"  {line}\n    kept: {wanted!r}\n    got:  {got!r}"


def run_file(runner: str, binary: str, path: str, wrap: list[str]) -> list[str]:
    with open(path, encoding="utf-8") as f:
        names = {c["program"].replace("-", "_") + "." + c["name"] for c in json.load(f)["cases"]}
    suites = sorted({n.split(".")[0] + ".*" for n in names})
    report = subprocess.run([runner, "--bin", binary, "--cases", path, "--keep", "-j", "1", *wrap,
                             "--gtest_filter=" + ":".join(suites)], capture_output=True, text=True, check=False)
    problems, seen = [], 0
    for found in HOW.finditer(report.stdout):
        seen += 1
        problem = compare(found["line"], found["work"])
        if problem:
            problems.append(f"{os.path.basename(path)} {' '.join(wrap)}:\n{problem}")
    for root in re.findall(r"^kept: (.*)$", report.stdout, re.M):
        shutil.rmtree(root, ignore_errors=True)
    if seen != len(names):
        problems.append(f"{path} {' '.join(wrap)}: {seen} commands printed for {len(names)} failing cases:\n"
                        f"{report.stdout[-3000:]}{report.stderr}")
    return problems


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: printed-commands.py RUNNER BIN FIXTURES", file=sys.stderr)
        return 2
    runner, binary, fixtures = argv
    files = sorted(glob.glob(os.path.join(fixtures, "*.json")))
    if not files:
        print(f"printed-commands.py: no case files in {fixtures}", file=sys.stderr)
        return 2
    problems = []
    for path in files:
        for wrap in ([], ["--wrap", "env"]):
            problems += run_file(runner, binary, path, wrap)
    for p in problems:
        print(p)
    print(f"{len(problems)} problems in the printed commands of {len(files)} case files, run plain and wrapped")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
