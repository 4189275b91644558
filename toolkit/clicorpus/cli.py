"""clicorpus: check, measure and compare builds of the corpus, score analysers.

    clicorpus COMMAND [options]        clicorpus COMMAND --help for each

Every command exits with 0 when all is well, 1 when it found a failure and
2, with one line on standard error, for bad usage or input.
"""
import importlib
import json
import os
import sys

from clicorpus import context

# name -> (what it does, how it runs: "runner", "module:NAME", "script:PATH",
# "tree:NAME" (a module that works on the source tree) or a function's name)
COMMANDS = {
    "check": ("run the reference cases against a build's programs (the runner; --help lists its options)", "runner"),
    "show": ("print a shell script that reproduces one case: clicorpus show [--cases FILE] CASE", "show"),
    "list": ("list the programs, cases, labels or the catalogue: clicorpus list programs|cases|labels|catalogue",
             "list"),
    "measure": ("measure a build into a result set (sizes, times, instructions, memory)", "module:measure"),
    "compare": ("compare result sets: tables, ratios, geomeans, a page with plots", "module:compare"),
    "merge": ("join the shards of one build's result set", "module:merge"),
    "score": ("run static analysers over the programs and score them against the hazards", "module:score"),
    "trace": ("check the catalogue against the system calls the programs make (strace)", "module:trace"),
    "matrix": ("build the corpus many ways and run every case against each build", "script:scripts/matrix.sh"),
    "triage": ("from a failing case to a bug report: flag and pass bisection, reduction", "module:triage"),
    "hunt": ("run two builds on generated inputs and report every difference", "module:hunt"),
}
# The corpus's own upkeep, listed apart.
MAINTENANCE = {
    "hazards": ("hold the list of hazards to the sources and cases", "tree:hazards"),
    "format-cases": ("write case files in their layout (--check: only check)", "tree:format_cases"),
    "sweep": ("every risky site in the sources is a hazard or listed as not one", "tree:sweep"),
    "sarif": ("write the hazards as a SARIF 2.1.0 log (--check: validate the saved one)", "tree:sarif"),
    "leaks": ("files the hazards say are left open, seen open at exit in the traces", "tree:leaks"),
}


def say(message):
    print(f"{context.command()}: {message}", file=sys.stderr)
    return 2


def available(how):
    if how.startswith("module:"):
        return importlib.util.find_spec(f"clicorpus.{how[7:]}") is not None
    if how.startswith("script:") or how.startswith("tree:"):
        return context.source() is not None
    return True


def usage():
    name = context.command()
    lines = [__doc__.split("\n\n")[0].strip(), "", f"usage: {name} COMMAND [options]   ({name} COMMAND --help)", "",
             "commands:"]
    for table in (COMMANDS, MAINTENANCE):
        for sub, (what, how) in table.items():
            if available(how):
                lines.append(f"  {sub:<13} {what}")
        if table is COMMANDS and context.source():
            lines += ["", "the corpus's upkeep:"]
    where = context.build()
    lines += ["", f"this command's build: {where}" if where else "this command is installed",
              f"programs: {context.programs()}", f"runner: {context.runner()}", f"data: {context.data()}", "",
              "exit status: 0 all well, 1 a failure found, 2 bad usage or input"]
    return "\n".join(lines) + "\n"


def run_runner(argv):
    runner = context.runner()
    if not runner or not os.access(runner, os.X_OK):
        return say(f"no runner at {runner}: build it (cmake --build) or use a build that has one "
                   f"(one configured with -DCLICORPUS_TESTS=OFF has none)")
    sys.stdout.flush()
    os.execv(runner, [f"{context.command()} check"] + argv)


def show(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(f"usage: {context.command()} show [runner options] CASE\n\n"
              "Prints a POSIX shell script that lays out CASE's files, runs its program as the runner\n"
              "does and checks what it gives; run it as `sh SCRIPT [PROGRAM-FOLDER]`. CASE is a test's\n"
              "name, e.g. line_echo_01.copies_file; --cases FILE takes it from another case file.")
        return 0 if argv else 2
    *options, case = argv
    return run_runner(options + ["--show", case])


def list_cases(options):
    """Every test's full name, one a line, from the runner's listing."""
    import subprocess
    runner = context.runner()
    if not runner or not os.access(runner, os.X_OK):
        return run_runner(options)
    r = subprocess.run([runner] + options + ["--gtest_list_tests"], stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        return r.returncode
    suite = ""
    for line in r.stdout.splitlines():
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            print(suite + line.split("#")[0].strip())
    return 0


def list_command(argv):
    what = argv[0] if argv else "programs"
    rest = argv[1:]
    if what in ("-h", "--help"):
        print(f"usage: {context.command()} list [programs|cases|labels|catalogue] [runner options]\n\n"
              "  programs    each program with its family and its typical case (the default)\n"
              "  cases       every test's name, SUITE.CASE, one a line (the runner's listing)\n"
              "  labels      each program, its typical case and its CTest labels\n"
              "  catalogue   the catalogue of programs, as JSON")
        return 0
    if what == "cases":
        return list_cases(rest)
    if what == "labels":
        return run_runner(rest + ["--labels"])
    if what not in ("programs", "catalogue"):
        return say(f"list: unknown list '{what}' (programs, cases, labels or catalogue)")
    if rest:
        return say(f"list {what}: takes no options, not '{rest[0]}'")
    path = context.data("catalogue.json")
    try:
        with open(path, encoding="utf-8") as f:
            catalogue = json.load(f)
    except (OSError, ValueError) as e:
        return say(f"{path}: {e}")
    if what == "catalogue":
        json.dump(catalogue, sys.stdout, indent=1)
        print()
        return 0
    entries = catalogue["programs"] if isinstance(catalogue, dict) else catalogue
    for p in entries:
        print(f"{p['name']:<16} {p['family']:<14} {p['typical']}")
    return 0


def main(argv):
    if not argv or argv[0] in ("-h", "--help", "help"):
        sys.stdout.write(usage())
        return 0 if argv else 2
    sub, rest = argv[0], argv[1:]
    entry = COMMANDS.get(sub) or MAINTENANCE.get(sub)
    if entry is None:
        return say(f"unknown command '{sub}' (see {context.command()} --help)")
    if not available(entry[1]):
        where = "a source tree: run it from a clone's build folder" if ":" in entry[1] and \
            entry[1].split(":")[0] in ("script", "tree") else "a part this installation lacks"
        return say(f"'{sub}' needs {where}")
    how = entry[1]
    sys.argv[0] = f"{context.command()} {sub}"
    if how == "runner":
        return run_runner(rest)
    if how == "show":
        return show(rest)
    if how == "list":
        return list_command(rest)
    if how.startswith("script:"):
        script = os.path.join(context.TOOLKIT, how[7:])
        sys.stdout.flush()
        os.execv("/bin/bash", ["bash", script] + rest)
    module = importlib.import_module(f"clicorpus.{how.split(':', 1)[1]}")
    try:
        return module.main(rest)
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return 1
