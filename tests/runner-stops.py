#!/usr/bin/python3
"""The runner stopped by a signal ends what it started.

Starts the runner on cases that never end (a program that writes for ever,
and a property check that sleeps), two at a time, and once their processes
run, sends it SIGTERM, SIGINT or SIGHUP: it must exit with 128 + the signal
and leave no process and no folder behind. Then runs a case with descriptor
9 left open by its caller: the case's check must not see it.

    runner-stops.py --runner build/default/tests/clicorpus-cases [--bin DIR] [-- RUNNER ARGS...]

Exit status 0 when the runner behaves, 1 when it does not, 2 for bad usage.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

NEVER_ENDS = {"cases": [
    {"name": "writes_for_ever", "program": "fixed-out-14", "stdout_to": "null", "timeout": 600},
    {"name": "check_sleeps", "program": "fixed-out-01", "stdout": {"shell": "exec sleep 600"}},
]}
# fd 9 is left open by the caller of the runner; the property check runs as
# every program does (Spawn), so it sees what a program would.
FD_CASE = {"cases": [
    {"name": "caller_fd_closed", "program": "fixed-out-01",
     "stdout": {"shell": "if [ -e /proc/self/fd/9 ]; then echo descriptor 9 reached the check; exit 1; fi"}},
]}


def processes_in(folder: str) -> list[int]:
    """The processes whose working folder lies in `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder + "/"):
            found.append(int(entry))
    return found


def wait_for(what, seconds: float) -> bool:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return bool(what())


def stop_once(runner: list[str], scratch: str, sig: signal.Signals) -> list[str]:
    problems = []
    tmp = os.path.join(scratch, f"tmp-{sig.name}")
    os.makedirs(tmp)
    cases = os.path.join(scratch, "fixed-out.json")
    env = dict(os.environ, TMPDIR=tmp)
    with subprocess.Popen(runner + ["--cases", cases, "--programs", "fixed-out-01,fixed-out-14", "-j", "2",
                                    "--gtest_filter=fixed_out_*"],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as run:
        if not wait_for(lambda: len(processes_in(tmp)) >= 2 or run.poll() is not None, 30):
            problems.append(f"{sig.name}: the cases' processes did not start within 30 s")
        run.send_signal(sig)
        try:
            out, _ = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()
            out, _ = run.communicate()
            problems.append(f"{sig.name}: the runner did not end within 30 s")
        if run.returncode != 128 + sig.value:
            problems.append(f"{sig.name}: exit status {run.returncode}, wanted {128 + sig.value}:\n"
                            + out.decode(errors="replace")[-2000:])
    # SIGKILL is sent; its delivery takes a moment.
    if not wait_for(lambda: not processes_in(tmp), 10):
        left = processes_in(tmp)
        problems.append(f"{sig.name}: processes left running: {left}")
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    if os.listdir(tmp):
        problems.append(f"{sig.name}: folders left behind in {tmp}: {os.listdir(tmp)}")
    return problems


def caller_fd(runner: list[str], scratch: str) -> list[str]:
    cases = os.path.join(scratch, "fd", "fixed-out.json")
    os.makedirs(os.path.dirname(cases))
    with open(cases, "w", encoding="utf-8") as f:
        json.dump(FD_CASE, f)
    fd = os.open(os.devnull, os.O_RDONLY)
    try:
        if fd != 9:
            os.dup2(fd, 9, inheritable=True)
            os.close(fd)
        run = subprocess.run(runner + ["--cases", cases, "--programs", "fixed-out-01", "--gtest_filter=fixed_out_*"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=(9,), timeout=60, check=False)
    finally:
        os.close(9)
    if run.returncode != 0:
        return ["descriptor 9 of the runner's caller reached a case's process:\n" + run.stdout.decode(errors="replace")]
    return []


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--runner", required=True, help="the runner (clicorpus-cases)")
    parser.add_argument("--bin", help="the folder of programs (default: the runner's)")
    parser.add_argument("runner_args", nargs="*", help="more arguments for the runner (after --)")
    args = parser.parse_args(argv)
    if not os.access(args.runner, os.X_OK):
        print(f"runner-stops: --runner {args.runner}: not an executable file", file=sys.stderr)
        return 2
    runner = [args.runner] + (["--bin", args.bin] if args.bin else []) + args.runner_args
    problems = []
    with tempfile.TemporaryDirectory(prefix="runner-stops-") as scratch:
        scratch = os.path.realpath(scratch)
        with open(os.path.join(scratch, "fixed-out.json"), "w", encoding="utf-8") as f:
            json.dump(NEVER_ENDS, f)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            problems += stop_once(runner, scratch, sig)
        problems += caller_fd(runner, scratch)
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print("the runner stopped by SIGTERM, SIGINT and SIGHUP left nothing behind; fd 9 did not reach its cases")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
