#!/usr/bin/python3
"""Checks the clicorpus command of a build folder, and of an installation of
it: every subcommand has --help (exit 0), bad usage is one line and exit 2,
the lists agree with the runner, and the hint of a failing case names a
command that runs where the user is.

  tests/test-command.py BUILD [PREFIX]    (CTest: clicorpus_command)

PREFIX, when given, is where BUILD is installed (cmake --install, after the
folder is emptied) to check the installed command too.
"""
import os
import subprocess
import sys
import tempfile

failures = []


def run(command, cwd=None, env=None):
    r = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    return r.returncode, r.stdout, r.stderr


def expect(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}{': ' + detail if detail else ''}")


def check_command(clicorpus, subcommands):
    # (arguments, exit status, a text the output must hold, which stream)
    table = [
        (["--help"], 0, "exit status: 0 all well, 1 a failure found, 2 bad usage or input", "out"),
        ([], 2, "usage:", "out"),
        (["no-such-command"], 2, "unknown command 'no-such-command'", "err"),
        (["list", "nothing"], 2, "list: unknown list 'nothing'", "err"),
        (["list", "programs", "--json"], 2, "takes no options", "err"),
        (["show", "no_such_program.case"], 2, "", "err"),
        (["check", "--no-such-option"], 2, "unknown option --no-such-option", "err"),
        (["compare", "/nonexistent/a.json", "/nonexistent/b.json"], 2, "", "err"),
        # Bad input inside a module's main is its one line, not a traceback.
        (["score", "--catalogue", "/nonexistent/catalogue.json"], 2,
         "clicorpus score: catalogue /nonexistent/catalogue.json: cannot read: no such file", "err"),
    ] + [([sub, "--help"], 0, "", "out") for sub in subcommands]
    for args, status, text, stream in table:
        code, out, err = run([clicorpus] + args)
        shown = f"{os.path.basename(clicorpus)} {' '.join(args)}"
        expect(f"{shown}: exit status", code == status, f"{code}, not {status}; stderr: {err.strip()[-300:]}")
        expect(f"{shown}: says {text!r}", text in (out if stream == "out" else err), (out + err)[-300:])
        if status == 2 and not args[-1:] == ["--help"] and args:
            lines = err.strip().splitlines()
            expect(f"{shown}: one line on stderr", len(lines) == 1 and "Traceback" not in err, err[-300:])


def check_lists(clicorpus):
    code, programs, _ = run([clicorpus, "list", "programs"])
    expect("list programs", code == 0 and len(programs.splitlines()) == 191, f"{len(programs.splitlines())} lines")
    code, cases, _ = run([clicorpus, "list", "cases"])
    names = cases.splitlines()
    expect("list cases: full names", code == 0 and "line_echo_01.copies_file" in names and
           all("." in n and " " not in n for n in names), cases[:200])
    code, script, _ = run([clicorpus, "show", "line_echo_01.copies_file"])
    expect("show: a script", code == 0 and script.startswith("#!/bin/sh"), script[:100])


def check_hint(clicorpus, bin_dir, cwd):
    """A case that fails prints how to get its script; that line runs as printed, from where the user is."""
    with tempfile.TemporaryDirectory() as tmp:
        cases = os.path.join(tmp, "fixed-out.json")
        with open(cases, "w") as f:
            f.write('{"cases": [{"program": "fixed-out-01", "name": "wrong_status", "status": 3}]}\n')
        code, out, err = run([clicorpus, "check", "--bin", bin_dir, "--cases", cases, "--programs", "fixed-out-01",
                              "--gtest_filter=fixed_out_01.*"], cwd=cwd)
        expect("a failing case fails", code == 1, f"{code}")
        hint = [line for line in (out + err).splitlines() if "a script that reproduces it:" in line]
        expect("the failure names how to reproduce it", len(hint) == 1, (out + err)[-500:])
        if hint:
            command = hint[0].split("a script that reproduces it:", 1)[1].strip()
            code, script, err = run(["bash", "-c", command], cwd=cwd)
            expect(f"the printed command runs: {command}", code == 0 and script.startswith("#!/bin/sh"), err[-300:])


def main(argv):
    if not argv or len(argv) > 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    clicorpus = os.path.join(build, "clicorpus")
    subcommands = ["check", "show", "list", "measure", "compare", "score", "trace", "matrix", "triage", "hunt"]
    check_command(clicorpus, subcommands)
    check_lists(clicorpus)
    check_hint(clicorpus, os.path.join(build, "bin"), build)
    if len(argv) == 2:
        prefix = os.path.abspath(argv[1])
        subprocess.run(["rm", "-rf", prefix], check=True)
        code, _, err = run(["cmake", "--install", build, "--prefix", prefix])
        expect("cmake --install", code == 0, err[-300:])
        installed = os.path.join(prefix, "bin", "clicorpus")
        check_command(installed, ["check", "show", "list", "measure", "compare", "score", "trace"])
        check_lists(installed)
        code, _, err = run([installed, "matrix"])
        expect("installed: matrix needs a source tree", code == 2 and "needs a source tree" in err, err)
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":" + os.environ.get("PATH", ""))
        with tempfile.TemporaryDirectory() as elsewhere:
            code, out, _ = run(["clicorpus", "check", "--gtest_filter=fixed_out_01.*", "--gtest_brief=1"],
                               cwd=elsewhere, env=env)
            expect("installed: check from another folder", code == 0 and "PASSED" in out, out[-300:])
            check_hint_installed(env, elsewhere)
    for f in failures:
        print("FAIL:", f)
    print(f"clicorpus command: {len(failures)} failed")
    return 1 if failures else 0


def check_hint_installed(env, cwd):
    with tempfile.TemporaryDirectory() as tmp:
        cases = os.path.join(tmp, "fixed-out.json")
        with open(cases, "w") as f:
            f.write('{"cases": [{"program": "fixed-out-01", "name": "wrong_status", "status": 3}]}\n')
        code, out, err = run(["clicorpus", "check", "--cases", cases, "--programs", "fixed-out-01"], cwd=cwd, env=env)
        hint = [line for line in (out + err).splitlines() if "a script that reproduces it:" in line]
        expect("installed: the hint says `clicorpus show`", len(hint) == 1 and "clicorpus show" in hint[0] and
               "/clicorpus show" not in hint[0], hint[0] if hint else (out + err)[-300:])
        if hint:
            command = hint[0].split("a script that reproduces it:", 1)[1].strip()
            code, script, err = run(["bash", "-c", command], cwd=cwd, env=env)
            expect(f"installed: the printed command runs: {command}", code == 0 and script.startswith("#!/bin/sh"),
                   err[-300:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
