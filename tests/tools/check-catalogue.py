#!/usr/bin/env python3
"""Cross-checks tests/catalogue.json against the sources and the case files.

Usage: check-catalogue.py [ROOT]   (ROOT: the source tree, default: this script's)
Prints every contradiction found and exits 1; prints a one-line summary and
exits 0 when there is none.
"""
import glob, json, os, re, sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
KEYS = ["name", "family", "folder", "source", "reads", "writes", "starts", "ends", "varies", "prompts", "topic", "typical"]
READS = ["args", "file", "stdin", "env", "stdout"]
STARTS = ["shell", "programs"]
VARIES = {"pid", "address", "random", "temporary-name", "time"}
# Variables a case may set for the runner's sake or for a started program,
# not because the program reads them itself.
PLUMBING_ENV = {"PATH", "HOME", "TMPDIR", "LD_PRELOAD", "LD_LIBRARY_PATH"}
# Cases that set variables to show that the program does not read them.
ENV_SHOWN_IGNORED = {("env-info-05", "arguments_and_environment_ignored")}
EXPECTED = ("stdout", "stderr", "output", "files_after")
problems = []


def fail(where, what):
    problems.append(f"{where}: {what}")


def is_sorted_strings(value):
    return isinstance(value, list) and all(isinstance(v, str) and v for v in value) and value == sorted(set(value))


def forms(value):
    """The expectation forms ("regex", "shell") used anywhere in an expected value."""
    if isinstance(value, dict):
        found = {k for k in ("regex", "shell") if k in value}
        return found.union(*(forms(v) for v in value.values()))
    if isinstance(value, list):
        return set().union(*(forms(v) for v in value))
    return set()


# The built sources: every *.cpp of every family folder that CMakeLists.txt adds.
top = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
match = re.search(r"foreach\(family IN ITEMS ([^)]*)\)", top)
if not match:
    sys.exit("check-catalogue: no family list (foreach(family IN ITEMS ...)) in CMakeLists.txt")
sources = {}
for folder in match.group(1).split():
    for path in sorted(glob.glob(os.path.join(ROOT, folder, "*.cpp"))):
        sources[os.path.basename(path)[:-4]] = f"{folder}/{os.path.basename(path)}"

# The cases of every program, tables expanded (a row's keys replace the table's).
cases = {}
for path in sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*.json"))):
    for item in json.load(open(path, encoding="utf-8"))["cases"]:
        shared = {k: v for k, v in item.items() if k != "rows"}
        for case in [dict(shared, **row) for row in item["rows"]] if "rows" in item else [item]:
            for program in case.get("programs") or [case.get("program")]:
                cases.setdefault(program, []).append(case)

catalogue = json.load(open(os.path.join(ROOT, "tests", "catalogue.json"), encoding="utf-8"))
if list(catalogue) != ["comment", "programs"] or not isinstance(catalogue["comment"], str):
    fail("catalogue", 'top level must be {"comment": TEXT, "programs": [...]}')
entries = {}
for index, entry in enumerate(catalogue.get("programs", [])):
    name = entry.get("name") if isinstance(entry, dict) else None
    where = f"entry {index} ({name})"
    if name in entries:
        fail(where, "second entry for this program")
    entries[name] = entry
    if not isinstance(entry, dict) or list(entry) != KEYS:
        fail(where, f"keys must be, in this order: {', '.join(KEYS)}")
        continue
    reads, starts = entry["reads"], entry["starts"]
    if not isinstance(reads, dict) or list(reads) != READS:
        fail(where, f"reads must have the keys {', '.join(READS)}")
        continue
    if not isinstance(starts, dict) or list(starts) != STARTS:
        fail(where, f"starts must have the keys {', '.join(STARTS)}")
        continue
    for key, value in [("reads." + k, reads[k]) for k in ("args", "file", "stdin", "stdout")] + [
            ("starts.shell", starts["shell"]), ("ends", entry["ends"]), ("prompts", entry["prompts"])]:
        if not isinstance(value, bool):
            fail(where, f"{key} must be true or false")
    for key, value in (("reads.env", reads["env"]), ("writes", entry["writes"]),
                       ("starts.programs", starts["programs"]), ("varies", entry["varies"])):
        if not is_sorted_strings(value):
            fail(where, f"{key} must be a sorted list of distinct, non-empty texts")
    if not set(entry["varies"]) <= VARIES:
        fail(where, f"varies may hold only {', '.join(sorted(VARIES))}")
    if entry["topic"] is not None and not (isinstance(entry["topic"], str) and entry["topic"]):
        fail(where, "topic must be null or a non-empty text")
    for key in ("name", "family", "folder", "source", "typical"):
        if not isinstance(entry[key], str):
            fail(where, f"{key} must be a text")

    # Place: the entry names a built source, and its family and folder are the source's.
    if name not in sources:
        fail(where, "no built source of that name")
        continue
    folder, _ = sources[name].split("/")
    if (entry["source"], entry["folder"], entry["family"]) != (sources[name], folder, name.rsplit("-", 1)[0]):
        fail(where, f"source, folder, family must be {sources[name]}, {folder}, {name.rsplit('-', 1)[0]}")

    # Traits against the program's cases.
    own = cases.get(name, [])
    if entry["typical"] not in {c.get("name") for c in own}:
        fail(where, f"typical names no case of {name}: {entry['typical']}")
    elif any("faults" in c for c in own if c.get("name") == entry["typical"]):
        fail(where, "the typical case injects faults")
    starts_something = starts["shell"] or bool(starts["programs"])
    for case in own:
        at = f"{where}, case {case.get('name')}"
        if "stubs" in case and not starts_something:
            fail(at, "the case has stubs, but starts.shell is false and starts.programs empty")
        if "system" in case.get("faults", {}) and not starts["shell"]:
            fail(at, "the case makes system fail, but starts.shell is false")
        if (name, case.get("name")) not in ENV_SHOWN_IGNORED:
            for variable in case.get("env", {}):
                if variable not in PLUMBING_ENV and variable not in reads["env"]:
                    fail(at, f"the case sets {variable}, which is not in reads.env")
    if not entry["ends"] and not any("signal" in c or "stdout_limit" in c for c in own):
        fail(where, "ends is false, but no case expects a signal or has a stdout_limit")
    expected = [c[k] for c in own for k in EXPECTED if k in c]
    if entry["varies"] and not any(forms(e) or "${PID}" in json.dumps(e) for e in expected):
        fail(where, "varies is not empty, but every case expects fixed bytes")
    if not entry["varies"] and any("${PID}" in json.dumps(e) for e in expected):
        fail(where, "varies is empty, but a case expects ${PID}")

for name in sorted(set(sources) - set(entries)):
    fail(sources[name], "built source without a catalogue entry")

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print(f"check-catalogue: {len(entries)} entries agree with {len(sources)} sources and their cases")
