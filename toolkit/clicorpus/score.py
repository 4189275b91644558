#!/usr/bin/python3
"""Scores static analysers against the corpus's list of known hazards.

Runs the analysers found on PATH over every program (cppcheck, clang-tidy,
gcc -fanalyzer, clang's static analyser, flawfinder), each with a broad set
of its own checks and none of the project's suppressions, reads their
machine-readable output, maps every finding to a program, a line and a kind
(a CWE id) and compares the findings with data/hazards.json: the hazards
each analyser found and missed, and the findings that match no hazard (false
alarms). See docs/analysers.md for the rules.

  toolkit/clicorpus/score.py [--analysers LIST] [--jobs N] [--build DIR]
                              [--keep-outputs DIR] [--format table|markdown|json] [-o FILE]
  toolkit/clicorpus/score.py --from DIR ...   (score saved outputs; runs nothing)

Exit status: 0 scored, 1 scored but some analyser failed on some program
(the table says which), 2 bad input (one line on standard error).
"""

import argparse
import concurrent.futures
import fnmatch
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

if __package__ in (None, ""):  # run as a file of the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROG = "clicorpus score"


class Bad(Exception):
    """Bad input: reported as one line, exit status 2."""


# ---------------------------------------------------------------- kinds

# Related weaknesses: a finding of one of them matches a hazard of another in
# the same family. A weakness in no family matches only itself.
FAMILIES = {
    "command": {77, 78, 88},
    "unchecked-result": {252, 253, 391, 690, 754},
    "resource-left": {401, 404, 459, 772, 775},
    "temporary-name": {377, 378, 379},
    "dead-code": {561, 563, 570, 571, 1164},
    "random": {330, 331, 335, 338},
    "exposure": {200, 497},
    "buffer": {119, 120, 121, 122, 125, 126, 131, 787, 805},
    "truncation": {170, 222},
    "overflow": {128, 190, 191},
    "conversion": {194, 195, 196, 197, 681, 704},
    "endless-loop": {835},
    "format": {134},
    "race": {362, 363, 367},
}
FAMILY_OF = {cwe: name for name, cwes in FAMILIES.items() for cwe in cwes}


def same_kind(a, b):
    return a == b or (a in FAMILY_OF and FAMILY_OF.get(a) == FAMILY_OF.get(b))


# clang-tidy and clang's static analyser name no CWE: their checkers' kinds,
# as far as a checker says one thing. Keys are clang-tidy check names; the
# static analyser's checkers are looked up as "clang-analyzer-<checker>". A
# value is a CWE, or a list of (message pattern, CWE) for a checker that
# reports several kinds. A checker not listed is of unknown kind.
CHECKER_CWE = {
    "cert-env33-c": 78,
    "bugprone-command-processor": 78,
    "cert-err33-c": 252,
    "bugprone-unused-return-value": 252,
    "bugprone-posix-return": 253,
    "cert-err34-c": 20,
    "cert-msc30-c": 338,
    "cert-msc50-cpp": 338,
    "cert-msc32-c": 335,
    "cert-msc51-cpp": 335,
    "bugprone-infinite-loop": 835,
    "bugprone-integer-division": 682,
    "bugprone-narrowing-conversions": 681,
    "cppcoreguidelines-narrowing-conversions": 681,
    "bugprone-signed-char-misuse": 704,
    "cert-str34-c": 704,
    "bugprone-not-null-terminated-result": 170,
    "bugprone-sizeof-expression": 467,
    "concurrency-mt-unsafe": 663,
    "misc-no-recursion": 674,
    "performance-no-int-to-ptr": 587,
    "clang-diagnostic-unused-variable": 563,
    "clang-diagnostic-unused-but-set-variable": 563,
    "clang-diagnostic-unused-value": 563,
    "clang-diagnostic-unreachable-code": 561,
    "clang-diagnostic-format-truncation": 170,
    "clang-analyzer-core.NullDereference": 476,
    "clang-analyzer-core.NonNullParamChecker": 476,
    "clang-analyzer-unix.cstring.NullArg": 476,
    "clang-analyzer-core.DivideZero": 369,
    "clang-analyzer-core.UndefinedBinaryOperatorResult": 457,
    "clang-analyzer-core.uninitialized.Assign": 457,
    "clang-analyzer-core.uninitialized.Branch": 457,
    "clang-analyzer-core.uninitialized.UndefReturn": 457,
    "clang-analyzer-core.uninitialized.ArraySubscript": 457,
    "clang-analyzer-core.uninitialized.CapturedBlockVariable": 457,
    "clang-analyzer-core.StackAddressEscape": 562,
    "clang-analyzer-core.StackAddrEscapeBase": 562,
    "clang-analyzer-cplusplus.NewDeleteLeaks": 401,
    "clang-analyzer-cplusplus.InnerPointer": 416,
    "clang-analyzer-unix.MismatchedDeallocator": 762,
    "clang-analyzer-unix.Malloc": [(r"leak", 401), (r"after it is released|after.*freed", 416),
                                   (r"released twice|double free", 415)],
    "clang-analyzer-cplusplus.NewDelete": [(r"after it is released|after.*freed", 416),
                                           (r"released twice|double", 415)],
    "clang-analyzer-alpha.unix.Stream": [(r"leak|not closed", 775), (r"NULL", 690)],
    "clang-analyzer-alpha.security.taint.TaintPropagation": [(r"system call|exec", 78), (r"format", 134)],
    "clang-analyzer-deadcode.DeadStores": 563,
    "clang-analyzer-security.insecureAPI.UncheckedReturn": 252,
    "clang-analyzer-security.insecureAPI.rand": 338,
    "clang-analyzer-security.insecureAPI.mktemp": 377,
    "clang-analyzer-security.insecureAPI.mkstemp": 377,
    "clang-analyzer-security.insecureAPI.gets": 242,
    "clang-analyzer-security.insecureAPI.strcpy": 120,
    "clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling": 120,
}


def checker_cwes(checker, message):
    kind = CHECKER_CWE.get(checker)
    if isinstance(kind, int):
        return [kind]
    for pattern, cwe in kind or []:
        if re.search(pattern, message, re.IGNORECASE):
            return [cwe]
    return []


# ---------------------------------------------------------------- the corpus

def load_catalogue(path):
    data = context.read_json(path, "catalogue")
    try:
        programs = {p["name"]: p["source"] for p in data["programs"]}
    except (TypeError, KeyError) as e:
        raise Bad(f"catalogue {path}: an entry without {e}")
    return programs


def load_hazards(path, programs):
    """The hazards (version 2: every hazard with its places and the other
    kinds a correct report may use)."""
    data = context.read_json(path, "hazards file")
    if not isinstance(data, dict) or data.get("version") != 2 or not isinstance(data.get("programs"), dict):
        raise Bad(f"hazards file {path}: expected {{\"version\": 2, \"programs\": {{...}}}}")
    hazards = []
    for name, entry in data["programs"].items():
        if name not in programs:
            raise Bad(f"hazards file {path}: unknown program {name}")
        if not isinstance(entry, dict) or not isinstance(entry.get("hazards"), list):
            raise Bad(f"hazards file {path}: {name}: expected {{\"hazards\": [...]}}")
        for h in entry["hazards"]:
            if not isinstance(h, dict):
                raise Bad(f"hazards file {path}: {name}: a hazard that is not an object")
            cwe, places = h.get("cwe"), h.get("places")
            if not isinstance(places, list) or not places or not all(
                    isinstance(p, dict) and all(isinstance(p.get(k), int) and not isinstance(p.get(k), bool)
                                                and p.get(k) >= 1 for k in ("line", "end_line")) for p in places):
                raise Bad(f"hazards file {path}: {name}: a hazard without places (line and end_line each)")
            where = f"{name} line {places[0]['line']}"
            if not isinstance(cwe, int) or isinstance(cwe, bool) or cwe < 1:
                raise Bad(f"hazards file {path}: {where}: a hazard without a CWE id")
            accepted = h.get("accepted", [])
            if not isinstance(accepted, list) or not all(isinstance(c, int) and not isinstance(c, bool)
                                                         for c in accepted):
                raise Bad(f"hazards file {path}: {where}: \"accepted\" is not a list of CWE ids")
            hazards.append({"program": name, "id": h.get("id"), "line": places[0]["line"], "cwe": cwe,
                            "accepted": accepted, "call": h.get("call"), "required": h.get("required"),
                            "places": [{"line": p["line"], "end_line": p["end_line"], "role": p.get("role", "site")}
                                       for p in places]})
    missing = sorted(set(programs) - set(data["programs"]))
    if missing:
        raise Bad(f"hazards file {path}: no entry for {missing[0]}"
                  + (f" and {len(missing) - 1} more programs" if len(missing) > 1 else ""))
    return hazards


def kind_counts(cwes, hazard):
    """Whether a finding of these kinds counts for the hazard: of its kind,
    or of an accepted one (a related kind of either counts the same)."""
    kinds = [hazard["cwe"]] + hazard["accepted"]
    return any(same_kind(c, k) for c in cwes for k in kinds)


class Locator:
    """Maps a path an analyser reports to a program of the corpus.

    A source of the corpus is named by its last two components
    (<folder>/<program>.cpp), so outputs saved from a copy of the sources
    elsewhere map the same way."""

    def __init__(self, programs):
        self.by_source = {src: name for name, src in programs.items()}
        self.folders = {src.split("/")[0] for src in programs.values()}

    def program(self, path):
        """The program a path is the source of; None for a path outside the
        corpus (a system header); Bad for a corpus-like path that is no program."""
        if path.startswith("file://"):
            path = path[len("file://"):]
        parts = path.replace("\\", "/").split("/")
        tail = "/".join(parts[-2:])
        if tail in self.by_source:
            return self.by_source[tail]
        if path.endswith((".cpp", ".cc", ".c")) or (len(parts) >= 2 and parts[-2] in self.folders):
            raise Bad(f"finding in {path}: unknown program")
        return None


# ---------------------------------------------------------------- analysers

# Each analyser: how to find and run it over one program (or all at once),
# the file its output goes to, and how to read that output into findings
# (program, line, checker, CWEs, message).

def finding(program, line, checker, cwes, message):
    return {"program": program, "line": line, "checker": checker, "cwes": sorted(set(cwes)),
            "message": message}


def place(locator, path, line, fallback, what):
    """(program, line) of a finding; one outside the corpus goes to the
    program whose analysis reported it, with no line."""
    program = locator.program(path) if path else None
    if program is None:
        if fallback is None:
            raise Bad(f"{what}: a finding outside the corpus ({path or 'no file'})")
        return fallback, None
    if not isinstance(line, int) or isinstance(line, bool) or line < 1:
        raise Bad(f"{what}: a finding in {path} without a line number")
    return program, line


def read_cppcheck(text, locator, fallback, what):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        raise Bad(f"{what}: not cppcheck XML ({e})")
    errors = root.find("errors")
    if root.tag != "results" or errors is None:
        raise Bad(f"{what}: not cppcheck XML version 2 (no <results><errors>)")
    out = []
    for e in errors.findall("error"):
        # Information is about cppcheck's own setup (includes it did not
        # look for, checks it skipped), not about the code.
        if e.get("severity") == "information":
            continue
        loc = e.find("location")
        if loc is None or e.get("id") is None:
            raise Bad(f"{what}: an error without an id or a location")
        try:
            line = int(loc.get("line", ""))
        except ValueError:
            raise Bad(f"{what}: a location without a line number")
        program, line = place(locator, loc.get("file"), line, fallback, what)
        cwes = [int(e.get("cwe"))] if (e.get("cwe") or "").isdigit() and e.get("cwe") != "0" else []
        out.append(finding(program, line, e.get("id"), cwes, e.get("msg", "")))
    return out


TIDY_LINE = re.compile(r"^(?P<file>.+?):(?P<line>\d+):(?P<col>\d+): (?P<sev>warning|error): "
                       r"(?P<msg>.*) \[(?P<checks>[A-Za-z0-9_.,-]+)\]$")
TIDY_NOTE = re.compile(r"^.+?:\d+:\d+: note: ")
TIDY_SUMMARY = re.compile(r"^(\d+ (warning|error)s? .*generated\.|Suppressed \d+ warnings.*|Use -header-filter.*)$")


def read_clang_tidy(text, locator, fallback, what):
    """clang-tidy's text diagnostics: `file:line:col: warning: message [check]`,
    each followed by its source line, a caret line and perhaps a fix-it
    line, and by notes of the same shape."""
    out = []
    since = None  # lines since the last diagnostic or note
    for n, line in enumerate(text.splitlines(), 1):
        m = TIDY_LINE.match(line)
        if m is None:
            if TIDY_NOTE.match(line):
                since = 0
            elif line and not TIDY_SUMMARY.match(line):
                if since is None or since >= 3:
                    raise Bad(f"{what}: line {n} is no clang-tidy diagnostic: {line[:60]}")
                since += 1
            continue
        since = 0
        program, lineno = place(locator, m["file"], int(m["line"]), fallback, what)
        # One diagnostic may carry several names (an alias: cert-msc30-c,cert-msc50-cpp).
        for checker in m["checks"].split(","):
            out.append(finding(program, lineno, checker, checker_cwes(checker, m["msg"]), m["msg"]))
    return out


def read_gcc(text, locator, fallback, what):
    try:
        diagnostics = json.loads(text) if text.strip() else []
    except json.JSONDecodeError as e:
        raise Bad(f"{what}: not gcc's JSON diagnostics ({e.msg})")
    if not isinstance(diagnostics, list):
        raise Bad(f"{what}: not gcc's JSON diagnostics (no list)")
    out = []
    for d in diagnostics:
        if not isinstance(d, dict) or "kind" not in d or not isinstance(d.get("locations"), list):
            raise Bad(f"{what}: a diagnostic without a kind or locations")
        if d["kind"] == "note":
            continue
        if d["kind"] == "error" and "option" not in d:
            raise Bad(f"{what}: gcc could not compile the program: {d.get('message', '')[:80]}")
        caret = (d["locations"][0] if d["locations"] else {}).get("caret", {})
        program, line = place(locator, caret.get("file"), caret.get("line"), fallback, what)
        cwe = (d.get("metadata") or {}).get("cwe")
        checker = d.get("option") or ("gcc-" + d["kind"])
        out.append(finding(program, line, checker, [cwe] if isinstance(cwe, int) else [], d.get("message", "")))
    return out


CWE_ID = re.compile(r"CWE-(\d+)")


def read_sarif(text, locator, fallback, what, checker_prefix):
    try:
        log = json.loads(text)
        runs = log["runs"]
        if not isinstance(runs, list):
            raise TypeError
    except json.JSONDecodeError as e:
        raise Bad(f"{what}: not SARIF ({e.msg})")
    except (KeyError, TypeError):
        raise Bad(f"{what}: not SARIF (no runs)")
    out = []
    for run in runs:
        try:
            rules = run["tool"]["driver"].get("rules", [])
            results = run.get("results", [])
        except (KeyError, TypeError, AttributeError):
            raise Bad(f"{what}: not SARIF (a run without a tool)")
        rule_cwes, rule_names = {}, {}
        for r in rules:
            if isinstance(r.get("name"), str):
                rule_names[r.get("id")] = r["name"]
            ids = [rel.get("target", {}).get("id", "") for rel in r.get("relationships", [])]
            rule_cwes[r.get("id")] = [int(m) for i in ids for m in CWE_ID.findall(i)]
        for r in results:
            try:
                rule = r["ruleId"]
                loc = r["locations"][0]["physicalLocation"]
                path = loc["artifactLocation"]["uri"]
                line = loc["region"]["startLine"]
                message = r.get("message", {}).get("text", "")
            except (KeyError, IndexError, TypeError):
                raise Bad(f"{what}: a SARIF result without a rule or a location")
            program, line = place(locator, path, line, fallback, what)
            checker = checker_prefix + rule_names.get(rule, rule)
            cwes = rule_cwes.get(rule) or checker_cwes(checker, message)
            if not cwes:
                cwes = [int(m) for m in CWE_ID.findall(message)]
            out.append(finding(program, line, checker, cwes, message))
    return out


def tool_version(command, pattern):
    try:
        text = subprocess.run(command, capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    m = re.search(pattern, text)
    return m.group(1) if m else text.strip().splitlines()[0] if text.strip() else None


TIDY_CHECKS = ("-*,bugprone-*,cert-*,clang-analyzer-*,concurrency-*,misc-*,performance-*,portability-*")


class Analyser:
    name = ""
    command = ""
    ext = ""
    whole = False          # one run over every program rather than one a program

    def available(self):
        return shutil.which(self.command) is not None

    def version(self):
        return tool_version([self.command, "--version"], r"(\d+\.\d+(\.\d+)?)")

    def read(self, text, locator, fallback, what):
        raise NotImplementedError


class Cppcheck(Analyser):
    name, command, ext = "cppcheck", "cppcheck", "xml"

    def run(self, unit, out, tmp):
        cmd = [self.command, "--xml", "--enable=all", "--inconclusive", "--library=posix",
               "--std=c++20", "--language=c++", "--platform=unix64", f"--cppcheck-build-dir={tmp}"]
        cmd += [f for f in unit["flags"] if f.startswith(("-D", "-U", "-I"))] + [unit["file"]]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        write(out, r.stderr)
        return r.returncode == 0, r.stderr if r.returncode else ""

    def read(self, text, locator, fallback, what):
        return read_cppcheck(text, locator, fallback, what)


class CppcheckUnqualified(Cppcheck):
    """cppcheck over a copy of each source with every `std::` taken away:
    cppcheck 2.10 models the C library's functions (fopen, fclose, ...) only
    by their plain names, so it cannot see `std::fopen`. The lines stay, so
    the findings are scored as they are."""
    name = "cppcheck-unqualified"

    def run(self, unit, out, tmp):
        with open(unit["file"], encoding="utf-8") as f:
            text = f.read().replace("std::", "")
        copy = os.path.join(tmp, *unit["file"].split(os.sep)[-2:])
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        write(copy, text)
        return super().run(dict(unit, file=copy), out, tmp)


class ClangTidy(Analyser):
    name, command, ext = "clang-tidy", "clang-tidy", "txt"

    def run(self, unit, out, tmp):
        cmd = [self.command, "--quiet", f"--config={{Checks: '{TIDY_CHECKS}'}}", "-p", unit["db"], unit["file"]]
        r = subprocess.run(cmd, capture_output=True, text=True)
        write(out, r.stdout)
        # A finding makes no failure; a file it could not compile does.
        ok = r.returncode == 0 or ("error:" not in r.stderr and "clang-diagnostic-error" not in r.stdout)
        return ok, r.stderr

    def read(self, text, locator, fallback, what):
        return read_clang_tidy(text, locator, fallback, what)


class GccAnalyzer(Analyser):
    name, command, ext = "gcc-analyzer", "g++", "json"

    def version(self):
        return tool_version([self.command, "-dumpfullversion"], r"(\d+\.\d+(\.\d+)?)")

    def run(self, unit, out, tmp):
        cmd = [self.command] + unit["flags"] + ["-fanalyzer", "-fdiagnostics-format=json", "-c", "-o",
                                                os.devnull, unit["file"]]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=unit["dir"])
        write(out, r.stderr)
        return r.returncode == 0, r.stderr[:200] if r.returncode else ""

    def read(self, text, locator, fallback, what):
        return read_gcc(text, locator, fallback, what)


# Besides clang's default checkers, those that apply to programs that open
# files, take text from the user and run commands: streams left open or
# used unchecked, user data reaching a shell or exec, and the C library calls
# that CERT calls insecure (rand, unchecked results).
CLANG_CHECKERS = ("alpha.unix.Stream,alpha.security.taint.TaintPropagation,"
                  "security.insecureAPI.rand,security.insecureAPI.UncheckedReturn")


class ClangAnalyzer(Analyser):
    name, command, ext = "clang-analyzer", "clang++", "sarif"

    def run(self, unit, out, tmp):
        cmd = [self.command] + unit["flags"] + ["--analyze", "--analyzer-output", "sarif", "-o", out,
                                                "-Xclang", "-analyzer-checker=" + CLANG_CHECKERS, unit["file"]]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=unit["dir"])
        return r.returncode == 0 and os.path.exists(out), r.stderr

    def read(self, text, locator, fallback, what):
        return read_sarif(text, locator, fallback, what, "clang-analyzer-")


class Flawfinder(Analyser):
    name, command, ext, whole = "flawfinder", "flawfinder", "sarif", True

    def run(self, units, out, tmp):
        cmd = [self.command, "--sarif", "--neverignore", "--quiet"] + [u["file"] for u in units]
        r = subprocess.run(cmd, capture_output=True, text=True)
        write(out, r.stdout)
        return r.returncode == 0, r.stderr

    def read(self, text, locator, fallback, what):
        return read_sarif(text, locator, fallback, what, "")


ANALYSERS = {a.name: a for a in (Cppcheck(), CppcheckUnqualified(), ClangTidy(), GccAnalyzer(), ClangAnalyzer(),
                                   Flawfinder())}


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def atomic_write(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)  # as an ordinary new file, not mkstemp's 0600
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


# ---------------------------------------------------------------- running

SUPPRESSION_MARKS = [("NOLINT", "N0LINT"), ("cppcheck-suppress", "cppcheck_suppress")]


def mirror(build, programs, tmp):
    """Copies every program's source into tmp/src with the project's inline
    suppressions made inert (same length, so lines and columns stay), and
    writes a compile database for the copies. Returns the units to analyse."""
    db_path = os.path.join(build, "compile_commands.json")
    db = context.read_json(db_path, "compile database")
    by_source = {src: name for name, src in programs.items()}
    units = []
    src_root = os.path.join(tmp, "src")
    mirrored = []
    for entry in db:
        rel = os.path.relpath(entry["file"], ROOT)
        if rel not in by_source:
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        flags, skip = [], False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in ("-o", "-c"):
                skip = a == "-o"
            elif a == entry["file"] or a.startswith("-Werror"):
                continue
            else:
                flags.append(a)
        with open(entry["file"], encoding="utf-8") as f:
            text = f.read()
        for mark, inert in SUPPRESSION_MARKS:
            text = text.replace(mark, inert)
        copy = os.path.join(src_root, rel)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        write(copy, text)
        mirrored.append({"directory": src_root, "file": copy,
                         "arguments": [args[0]] + flags + ["-c", copy]})
        units.append({"program": by_source[rel], "file": copy, "flags": flags, "dir": src_root, "db": src_root})
    missing = sorted(set(programs) - {u["program"] for u in units})
    if missing:
        raise Bad(f"compile database {db_path}: no entry for {missing[0]}")
    write(os.path.join(src_root, "compile_commands.json"), json.dumps(mirrored, indent=1))
    return sorted(units, key=lambda u: u["program"])


def run_analysers(analysers, units, outdir, jobs, tmp):
    """Runs every analyser over every unit, `jobs` at a time; each output goes
    to outdir/<analyser>/. Returns per analyser the seconds its runs took
    (summed) and the programs it failed on."""
    tasks = []
    for a in analysers:
        os.makedirs(os.path.join(outdir, a.name), exist_ok=True)
        if a.whole:
            tasks.append((a, units, os.path.join(outdir, a.name, f"all.{a.ext}"), "all"))
        else:
            tasks += [(a, u, os.path.join(outdir, a.name, f"{u['program']}.{a.ext}"), u["program"])
                      for u in units]

    def one(task):
        a, unit, out, label = task
        work = tempfile.mkdtemp(dir=tmp)
        start = time.monotonic()
        try:
            ok, err = a.run(unit, out, work)
        except OSError as e:
            ok, err = False, str(e)
        return a.name, label, time.monotonic() - start, ok, err

    seconds = {a.name: 0.0 for a in analysers}
    failed = {a.name: [] for a in analysers}
    first_error = {}
    progress = sys.stderr.isatty()  # on a terminal only: a log stays quiet
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for done, (name, label, secs, ok, err) in enumerate(pool.map(one, tasks), 1):
            if progress:
                print(f"\r{PROG}: {done}/{len(tasks)} runs, {name} {label}".ljust(72)[:72], end="",
                      file=sys.stderr, flush=True)
            seconds[name] += secs
            if not ok:
                failed[name].append(label)
                line = (err or "").strip().splitlines()
                first_error.setdefault(name, f"{label}: {line[0][:160] if line else 'no output'}")
    if progress:
        print("\r" + " " * 72 + "\r", end="", file=sys.stderr, flush=True)
    for name, labels in failed.items():
        if labels:
            print(f"{PROG}: {name} failed on {len(labels)} of its runs, first {first_error[name]}", file=sys.stderr)
    return seconds, failed


# ---------------------------------------------------------------- scoring

def read_outputs(folder, analyser, programs, locator, sources, failed):
    """The findings in one analyser's saved outputs: <program>.<ext> for one
    program's run, any other name for a run over several; and the outputs
    that could not be read because their run failed (the run record names
    the program, or "all"). A folder without any output of the analyser is
    bad input; so is a finding past the end of its program's source."""
    adir = os.path.join(folder, analyser.name)
    if not os.path.isdir(adir):
        raise Bad(f"{adir}: no outputs of {analyser.name}")
    names = sorted(n for n in os.listdir(adir) if n.endswith("." + analyser.ext))
    if not names and not failed:
        raise Bad(f"{adir}: no output of {analyser.name} in it (no *.{analyser.ext} file)")
    findings, unreadable = [], []
    for fname in names:
        stem = fname[: -len(analyser.ext) - 1]
        fallback = stem if stem in programs else None
        path = os.path.join(adir, fname)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError) as e:
            raise Bad(f"{path}: {e}")
        try:
            got = analyser.read(text, locator, fallback, path)
        except Bad:
            # What a crashed run left is no output; the run is marked failed.
            if stem in failed or "all" in failed:
                unreadable.append(stem)
                continue
            raise
        for f in got:
            if f["line"] is not None and f["line"] > sources.length(f["program"]):
                raise Bad(f"{path}: a finding at line {f['line']} of {f['program']}, whose source has "
                          f"{sources.length(f['program'])} lines")
        findings += got
    # One report given twice (a header seen through two paths) counts once.
    unique = {json.dumps(f, sort_keys=True): f for f in findings}
    return list(unique.values()), unreadable


class Sources:
    """The programs' sources, read when a finding is near a hazard."""

    def __init__(self, root, programs):
        self.root, self.programs, self.lines = root, programs, {}

    def length(self, program):
        """The number of lines of a program's source."""
        self.one_statement(program, 1, 1)
        return len(self.lines[program])

    def one_statement(self, program, a, b):
        """Whether lines a and b belong to one statement: no line from the
        first to the one before the last ends one (with ;, { or }, comments
        aside)."""
        if program not in self.lines:
            path = os.path.join(self.root, self.programs[program])
            try:
                with open(path, encoding="utf-8") as f:
                    self.lines[program] = f.read().splitlines()
            except (OSError, UnicodeDecodeError) as e:
                raise Bad(f"source of {program}: {e}")
        lines = self.lines[program]
        for n in range(min(a, b), max(a, b)):
            text = lines[n - 1].split("//")[0].rstrip() if n <= len(lines) else ""
            if text.endswith((";", "{", "}")) or text.lstrip().startswith("#"):
                return False
        return True


def score(findings, hazards, window, sources):
    """Matches findings with hazards. A finding is `exact` on one of a
    hazard's places (any role: open or leak, check or use, source or sink)
    when it is of the hazard's kind or an accepted one, `near` within
    `window` lines of a place and in the same statement, `other-kind` when
    the only hazards that close are of other kinds (or its kind is unknown),
    else a `false-alarm`. A hazard is found `exact` or `near` by its best
    finding, else `missed`."""
    by_program = {}
    for h in hazards:
        h = dict(h, status="missed", by=[], roles=[])
        by_program.setdefault(h["program"], []).append(h)
    verdicts = []
    for f in findings:
        verdict, role = "false-alarm", None
        if f["line"] is not None:
            for h in by_program.get(f["program"], []):
                # The place nearest the finding.
                distance, place = min(
                    ((0 if p["line"] <= f["line"] <= p["end_line"] else min(abs(f["line"] - p["line"]),
                                                                            abs(f["line"] - p["end_line"])), p)
                     for p in h["places"]), key=lambda dp: dp[0])
                if distance > window:
                    continue
                if distance and not sources.one_statement(
                        f["program"], f["line"], place["line"] if f["line"] < place["line"] else place["end_line"]):
                    continue
                if not kind_counts(f["cwes"], h):
                    if verdict == "false-alarm":
                        verdict = "other-kind"
                    continue
                hit = "exact" if distance == 0 else "near"
                if hit == "exact" or verdict != "exact":
                    verdict, role = hit, place["role"]
                if hit == "exact" or h["status"] != "exact":
                    h["status"] = hit if h["status"] != "exact" else "exact"
                h["by"].append(f["checker"])
                h["roles"].append(place["role"])
        verdicts.append(dict(f, verdict=verdict, role=role))
    scored = [h for hs in by_program.values() for h in hs]
    for h in scored:
        h["by"] = sorted(set(h["by"]))
        h["roles"] = sorted(set(h["roles"]))
    return verdicts, sorted(scored, key=lambda h: (h["program"], h["line"], h["cwe"]))


def summarise(name, version, findings, hazards, seconds, failed):
    s = {"version": version, "seconds": round(seconds, 1) if seconds is not None else None,
         "failed": failed, "findings": len(findings),
         "found_exact": sum(h["status"] == "exact" for h in hazards),
         "found_near": sum(h["status"] == "near" for h in hazards),
         "missed": sum(h["status"] == "missed" for h in hazards),
         "false_alarms": sum(f["verdict"] in ("false-alarm", "other-kind") for f in findings),
         "other_kind": sum(f["verdict"] == "other-kind" for f in findings),
         "by_kind": {}, "false_alarms_by_checker": {}}
    for h in hazards:
        k = s["by_kind"].setdefault(str(h["cwe"]), {"hazards": 0, "exact": 0, "near": 0, "missed": 0})
        k["hazards"] += 1
        k[h["status"]] += 1
    for f in findings:
        if f["verdict"] in ("false-alarm", "other-kind"):
            c = s["false_alarms_by_checker"]
            c[f["checker"]] = c.get(f["checker"], 0) + 1
    s["false_alarms_by_checker"] = dict(sorted(s["false_alarms_by_checker"].items(), key=lambda kv: (-kv[1], kv[0])))
    s["hazards"] = [{k: h[k] for k in ("program", "id", "line", "cwe", "call", "status", "by", "roles")}
                    for h in hazards]
    s["findings_list"] = sorted(findings, key=lambda f: (f["program"], f["line"] or 0, f["checker"]))
    return s


# ---------------------------------------------------------------- output

def rows_summary(result):
    head = ["analyser", "version", "findings", "hazards found (exact + near)", "missed",
            "false alarms", "of which other kind", "seconds"]
    total = result["hazard_count"]
    rows = []
    for name, s in result["analysers"].items():
        found = s["found_exact"] + s["found_near"]
        mark = "" if not s["failed"] else " (failed)" if "all" in s["failed"] or len(s["failed"]) >= \
            result["program_count"] or s.get("unreadable") else " (failed on %d)" % len(s["failed"])
        rows.append([name + mark, s["version"] or "?",
                     str(s["findings"]), f"{found}/{total} ({s['found_exact']} + {s['found_near']})",
                     str(s["missed"]), str(s["false_alarms"]), str(s["other_kind"]),
                     "-" if s["seconds"] is None else f"{s['seconds']:.0f}"])
    return head, rows


# Short names of the kinds the corpus's hazards are of, for the tables.
CWE_NAMES = {20: "input not validated", 78: "OS command injection", 88: "argument injection",
             190: "integer wrap-around", 197: "number cut to 32 bits", 200: "information exposure",
             252: "unchecked return value",
             330: "predictable random number", 367: "checked, then used (a race)",
             377: "insecure temporary file", 426: "untrusted search path", 561: "dead code",
             571: "expression always true", 587: "fixed address in a pointer", 682: "integer quotient as a fraction",
             704: "end of input taken as a byte", 775: "file left open",
             835: "loop without exit"}


def rows_kinds(result):
    names = list(result["analysers"])
    kinds = sorted({int(k) for s in result["analysers"].values() for k in s["by_kind"]})
    head = ["kind", "hazards"] + names
    rows = []
    for k in kinds:
        first = next(s["by_kind"][str(k)] for s in result["analysers"].values() if str(k) in s["by_kind"])
        row = [f"CWE-{k} {CWE_NAMES.get(k, '')}".rstrip(), str(first["hazards"])]
        for n in names:
            c = result["analysers"][n]["by_kind"].get(str(k), {"exact": 0, "near": 0})
            row.append(f"{c['exact']} + {c['near']}" if c["near"] else str(c["exact"]))
        rows.append(row)
    return head, rows


def rows_checkers(result, top):
    head = ["analyser", "checker", "false alarms"]
    rows = []
    for name, s in result["analysers"].items():
        items = list(s["false_alarms_by_checker"].items())
        for checker, n in items[:top]:
            rows.append([name, checker, str(n)])
        if len(items) > top:
            rows.append([name, f"({len(items) - top} more checkers)", str(sum(n for _, n in items[top:]))])
    return head, rows


def text_table(head, rows):
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    fmt = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    return "\n".join([fmt(head), fmt(["-" * w for w in widths])] + [fmt(r) for r in rows])


def md_table(head, rows):
    return "\n".join(["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
                     + ["| " + " | ".join(r) + " |" for r in rows])


def render(result, fmt):
    if fmt == "json":
        return json.dumps(result, indent=1) + "\n"
    table = text_table if fmt == "table" else md_table
    total = result["seconds"]
    lines = [f"{result['hazard_count']} hazards in {result['program_count']} programs; "
             f"a finding of a hazard's kind within {result['window']} lines of it, in its statement, is near"
             + (f"; {total:.0f} s in all, {result['jobs']} runs at a time" if total is not None else "")]
    parts = [("Per analyser", rows_summary(result)),
             ("Hazards found by kind (exact + near)", rows_kinds(result)),
             ("False alarms by checker", rows_checkers(result, 10))]
    out = lines
    for title, (head, rows) in parts:
        out += ["", f"### {title}" if fmt == "markdown" else title + ":", "", table(head, rows)]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- main

class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        raise Bad(message + " (--help for the options)")


def main(argv):
    try:
        return scored(argv)
    except (Bad, context.Unreadable) as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2


def scored(argv):
    p = OneLineParser(prog=PROG, description="Score static analysers against the corpus's hazards.")
    p.add_argument("--analysers", help="comma-separated, from: " + ", ".join(ANALYSERS)
                   + " (default: those installed)")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "analyse"),
                   help="build folder whose compile_commands.json gives the flags (configured if need be)")
    p.add_argument("--from", dest="saved", metavar="DIR", help="score the outputs saved in DIR; run nothing")
    p.add_argument("--keep-outputs", metavar="DIR", help="save the analysers' outputs in DIR (for --from)")
    p.add_argument("--jobs", type=int, default=2, help="analyser runs at a time (default 2)")
    p.add_argument("--hazards", default=os.path.join(ROOT, "data", "hazards.json"))
    p.add_argument("--catalogue", default=os.path.join(ROOT, "data", "catalogue.json"))
    p.add_argument("--programs", metavar="GLOB", help="only the programs whose names match, e.g. 'shell-run-*'")
    p.add_argument("--window", type=int, default=3,
                   help="lines either side, in one statement, that count as near (default 3)")
    p.add_argument("--sources", default=ROOT, help="the folder the catalogue's sources are in (default: this tree)")
    p.add_argument("--format", choices=("table", "markdown", "json"), default="table")
    p.add_argument("-o", "--output", help="write here (atomically) instead of standard output")

    args = p.parse_args(argv)
    if args.jobs < 1 or args.window < 0:
        raise Bad("--jobs must be at least 1 and --window at least 0")

    programs = load_catalogue(args.catalogue)
    hazards = load_hazards(args.hazards, programs)
    locator = Locator(programs)
    if args.programs:
        programs = {n: s for n, s in programs.items() if fnmatch.fnmatchcase(n, args.programs)}
        if not programs:
            raise Bad(f"--programs {args.programs}: no program matches")
        hazards = [h for h in hazards if h["program"] in programs]

    if args.analysers:
        names = [n.strip() for n in args.analysers.split(",") if n.strip()]
        unknown = [n for n in names if n not in ANALYSERS]
        if unknown or not names:
            raise Bad(f"unknown analyser {unknown[0] if unknown else '(none)'}; known: {', '.join(ANALYSERS)}")
        chosen = [ANALYSERS[n] for n in names]
    else:
        chosen = list(ANALYSERS.values())

    seconds = {a.name: None for a in chosen}
    failed = {a.name: [] for a in chosen}
    versions = {}
    total = None
    if args.saved:
        if not os.path.isdir(args.saved):
            raise Bad(f"--from {args.saved}: no such folder")
        if not args.analysers:
            chosen = [a for a in chosen if os.path.isdir(os.path.join(args.saved, a.name))]
            if not chosen:
                raise Bad(f"--from {args.saved}: no analyser's outputs in it")
        info_path = os.path.join(args.saved, "run.json")
        if os.path.exists(info_path):
            info = context.read_json(info_path, "run record")
            versions = info.get("versions", {})
            seconds.update(info.get("seconds", {}))
            failed.update(info.get("failed", {}))
            total = info.get("total_seconds")
            args.jobs = info.get("jobs", args.jobs)
        outdir = args.saved
        tmp = None
    else:
        if args.analysers:
            absent = [a.name for a in chosen if not a.available()]
            if absent:
                raise Bad(f"{absent[0]} is not installed ({ANALYSERS[absent[0]].command} not on PATH)")
        else:
            absent = [a.name for a in chosen if not a.available()]
            for n in absent:
                print(f"{PROG}: {n} not installed, left out", file=sys.stderr)
            chosen = [a for a in chosen if a.available()]
            if not chosen:
                raise Bad("none of the analysers is installed")
        if not os.path.exists(os.path.join(args.build, "compile_commands.json")):
            r = subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja", "-DCLICORPUS_TESTS=OFF"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if r.returncode != 0:
                raise Bad(f"configuring {args.build} failed: {r.stderr.strip().splitlines()[-1:]}")
        tmp = tempfile.mkdtemp(prefix="score-analysers.")
        try:
            units = mirror(args.build, programs, tmp)
            outdir = os.path.abspath(args.keep_outputs) if args.keep_outputs else os.path.join(tmp, "outputs")
            os.makedirs(outdir, exist_ok=True)
            versions = {a.name: a.version() for a in chosen}
            start = time.monotonic()
            ran_seconds, ran_failed = run_analysers(chosen, units, outdir, args.jobs, tmp)
            total = time.monotonic() - start
            seconds.update(ran_seconds)
            failed.update(ran_failed)
            write(os.path.join(outdir, "run.json"), json.dumps(
                {"versions": versions, "seconds": seconds, "failed": failed, "total_seconds": total,
                 "jobs": args.jobs}, indent=1) + "\n")
            return finish(args, chosen, outdir, programs, locator, hazards, versions, seconds, failed, total)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return finish(args, chosen, outdir, programs, locator, hazards, versions, seconds, failed, total)


def finish(args, chosen, outdir, programs, locator, hazards, versions, seconds, failed, total):
    result = {"version": 1, "window": args.window, "program_count": len(programs), "hazard_count": len(hazards),
              "seconds": None if total is None else round(total, 1), "jobs": args.jobs, "families": {
                  k: sorted(v) for k, v in FAMILIES.items()}, "analysers": {}}
    sources = Sources(args.sources, {name: src for src, name in locator.by_source.items()})
    for a in chosen:
        found, unreadable = read_outputs(outdir, a, set(locator.by_source.values()), locator, sources,
                                         failed.get(a.name, []))
        findings = [f for f in found if f["program"] in programs]
        verdicts, scored = score(findings, hazards, args.window, sources)
        result["analysers"][a.name] = summarise(a.name, versions.get(a.name), verdicts, scored,
                                                seconds.get(a.name), failed.get(a.name, []))
        result["analysers"][a.name]["unreadable"] = unreadable
    text = render(result, args.format)
    if args.output:
        atomic_write(args.output, text)
    else:
        sys.stdout.write(text)
    return 1 if any(result["analysers"][a.name]["failed"] for a in chosen) else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
