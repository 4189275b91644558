#!/usr/bin/python3
"""The checks of toolkit/clicorpus/compare.py (and of measure's refusals), on small
result sets made here: a table of cases, each a few sets made from one base
by changing what the case is about, the options, and what must come out.

  tests/test-compare.py [--bin DIR [--runner PATH]]

With --bin (a folder of built programs), measure's static part is run on it
too, the set compared with itself, and measured in four shards that merge
into the same set. With --runner as well, a few programs are measured in
full: their peak memory against /usr/bin/time's, a forking program's
instructions in both its processes. Every set measure writes is validated
against data/results.schema.json. Exits 1 naming every case that fails.
"""
import copy
import csv
import hashlib
import io
import json
import os
import subprocess
import sys
import stat
import statistics
import tempfile
import threading

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "toolkit", "clicorpus", "compare.py")
MEASURE = os.path.join(HERE, "..", "toolkit", "clicorpus", "measure.py")
SOURCE = os.path.dirname(HERE)
MERGE = os.path.join(SOURCE, "toolkit", "clicorpus", "merge.py")
SCHEMA_FILE = os.path.join(SOURCE, "data", "results.schema.json")


def schema_problems(path):
    """What makes a set measure wrote invalid under the schema (none: [])."""
    with open(SCHEMA_FILE) as f:
        schema = json.load(f)
    with open(path) as f:
        doc = json.load(f)
    v = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    return [f"{os.path.basename(path)} against the schema: {e.message} at "
            f"{'/'.join(str(x) for x in e.absolute_path)}" for e in v.iter_errors(doc)][:3]


def code_hash(name):
    """A code hash of the form measure writes, made from a name."""
    return hashlib.md5(name.encode()).hexdigest()


def program(family, text, case_verdicts, ir_own=1000, wall=(0.010, 0.011)):
    return {"family": family, "folder": "f", "labels": [family, "reads-args"],
            "static": {"text": text, "rodata": 100, "data": 16, "bss": 8, "code": text + 50, "file": 20000,
                       "hash": code_hash(f"h{text}"), "imports": 3, "imported": ["puts"]},
            "compile": {"wall": 0.5, "user": 0.3, "sys": 0.1},
            "typical": {"case": "typical", "verdict": "passed",
                        "instructions": {"total": 130000 + ir_own, "own": ir_own},
                        "wall": {"min": wall[0], "median": wall[1], "n": 5}},
            "workload": [], "growth": None,
            "cases": {v: [c for c, x in case_verdicts.items() if x == v] for v in ("passed", "failed", "skipped")}}


def base_set(label="base"):
    s = {"schema": "clicorpus-results/1",
         "build": {"label": label, "compiler_version": "g++ 12", "flags": "-O2", "bin": "/build/bin",
                   "measured": "2026-01-01T00:00:00Z"},
         "settings": {}, "seconds": {},
         "programs": {"line-echo-01": program("line-echo", 400, {"a": "passed", "b": "passed"}),
                      "line-echo-02": program("line-echo", 1000, {"a": "passed", "c": "failed"}),
                      "arg-echo-01": program("arg-echo", 200, {"x": "passed", "y": "skipped"})}}
    s["programs"]["line-echo-01"]["workload"] = workloads(1000000, 4000000)
    s["programs"]["line-echo-01"].update(growth=1.0, growth_total=2.0, growth_cpu=1.0)
    return s


def later(change, label="later"):
    s = base_set(label)
    change(s["programs"])
    return s


def bigger_code(p):
    p["line-echo-01"]["static"]["text"] = 440          # +10 %
    p["line-echo-01"]["static"]["hash"] = code_hash("other")
    p["line-echo-02"]["static"]["text"] = 1010         # +1 %, code unchanged by its hash


def fails_a_case(p):
    p["line-echo-01"]["cases"] = {"passed": ["a"], "failed": ["b"], "skipped": []}


def same_failures_and_a_skip(p):
    p["arg-echo-01"]["cases"] = {"passed": [], "failed": [], "skipped": ["x", "y"]}


def timing(p):
    p["line-echo-01"]["typical"]["wall"] = {"min": 0.0105, "median": 0.0115, "n": 5}  # within the spread
    p["line-echo-02"]["typical"]["wall"] = {"min": 0.030, "median": 0.031, "n": 5}    # far beyond it


def halves_and_doubles(p):
    p["line-echo-01"]["typical"]["instructions"]["own"] = 2000
    p["line-echo-02"]["typical"]["instructions"]["own"] = 500


def drop_program(p):
    del p["arg-echo-01"]


def ninja_only(p):
    for q in p.values():
        q["compile"] = {"wall": 0.5, "user": None, "sys": None}


def workloads(own_default, total_default):
    """line-echo-01's workloads at 12 500 and (its default) 50 000: total
    instructions growing as size^2, own ones linearly."""
    return [{"size": 12500, "default": False, "instructions": {"total": total_default // 16, "own": own_default // 4}},
            {"size": 50000, "default": True, "instructions": {"total": total_default, "own": own_default}}]


def more_work(p):
    p["line-echo-01"]["workload"] = workloads(2000000, 8000000)


# name, the sets (None: the base; a function: base changed by it; a string:
# a file's raw text; "missing": no file), options, exit status, texts that
# must be on stdout (or in the -o file), texts that must not, texts on stderr
CASES = [
    ("same sets: ratios 1, exit 0", [None, None], [], 0,
     ["code differs in 0 of 3 programs", "geomean text 1.000", "geomean ir_own 1.000",
      "--all for every one)\n(none)"], [], []),
    ("changed hash: --changed keeps only that program", [None, bigger_code], ["--changed", "--all"], 0,
     ["line-echo-01", "code differs in 1 of 1"], ["line-echo-02", "arg-echo-01"], []),
    ("threshold: 10 % shown at 5 %, 1 % not", [None, bigger_code], ["--threshold", "5", "--metric", "text"], 0,
     ["line-echo-01", "1.100"], ["line-echo-02"], []),
    ("below the threshold nothing is listed", [None, bigger_code], ["--threshold", "20", "--metric", "text"], 0,
     ["(none)"], ["line-echo-01  text"], []),
    ("regression gate: a passed case failed later exits 1 and names it", [None, fails_a_case], [], 1,
     ["line-echo-01", "b"], [], ["later fails line-echo-01 / b, which base passes"]),
    ("failing in both or skipped later is no regression", [None, same_failures_and_a_skip], [], 0,
     [], [], []),
    ("geometric mean of 2 and 0.5 is 1, per family too", [None, halves_and_doubles], ["--metric", "ir_own", "--format", "csv"], 0,
     ["line-echo-01,line-echo,ir_own,1000,2000,1000,2,1"], [], []),
    ("family filter", [None, bigger_code], ["--family", "arg-echo", "--all", "--metric", "text"], 0,
     ["arg-echo-01"], ["line-echo-01"], []),
    ("label filter", [None, bigger_code], ["--label", "line-echo", "--metric", "text"], 0,
     ["line-echo-01"], ["arg-echo-01"], []),
    ("markdown", [None, bigger_code], ["--format", "markdown"], 0,
     ["| program | metric |", "### Geometric means of the ratios"], [], []),
    ("html with its plots inside", [None, halves_and_doubles], ["--format", "html", "-o", "OUT"], 0,
     ["<html", "data:image/png;base64,", "ir_own"], [], []),
    ("three sets", [None, bigger_code, halves_and_doubles], ["--metric", "text,ir_own"], 0,
     ["later (2.json)", "1.100", "2.000"], [], []),
    ("sort by change: the largest first", [None, halves_and_doubles], ["--metric", "ir_own", "--sort", "change"], 0,
     [], [], []),
    ("program lists differ", [None, drop_program], ["-o", "OUT"], 2, [],
     [], ["lacks 1 programs of", "--common"]),
    ("--common compares what both hold", [None, drop_program], ["--common"], 0,
     ["code differs in 0 of 2 programs"], [], []),
    ("missing file", [None, "missing"], ["-o", "OUT"], 2, [], [], ["1.json: cannot read"]),
    ("malformed JSON", [None, "{\"schema\": "], ["-o", "OUT"], 2, [], [], ["1.json: malformed JSON"]),
    ("another schema", [None, json.dumps({"schema": "clicorpus-results/2", "programs": {}})], ["-o", "OUT"], 2,
     [], [], ["1.json: schema 'clicorpus-results/2'"]),
    ("not a result set", [None, "[1, 2]"], [], 2, [], [], ["1.json: not a result set"]),
    ("a program without its static part", [None, lambda p: p["arg-echo-01"].pop("static")], [], 2,
     [], [], ["1.json: not a valid result set: at programs/arg-echo-01: 'static' is a required property"]),
    ("a value of the wrong kind", [None, lambda p: p["line-echo-01"]["typical"].update(wall={"median": "x"})],
     [], 2, [], [], ["1.json: not a valid result set: at programs/line-echo-01/typical/wall"]),
    ("one set alone", [None], [], 2, [], [], ["two or more"]),
    ("unknown metric", [None, None], ["--metric", "speed"], 2, [], [], ["--metric speed: no such metric"]),
    ("unknown family", [None, None], ["--family", "line-echoo"], 2, [], [], ["--family line-echoo: no such family"]),
    ("unknown label", [None, None], ["--label", "reads-nothing"], 2, [], [], ["--label reads-nothing: no program"]),
    ("an output of unknown ending", [None, None], ["-o", "OUT.pdf"], 2, [], [], ["unknown ending '.pdf'"]),
    ("a timed change with too few same-code programs is never beyond noise", [None, timing],
     ["--beyond-noise", "--metric", "wall"], 0, ["no noise estimate (3 programs with the same code", "(none)"],
     [], []),
    ("compile times of different kinds: wall compared, and said so", [None, ninja_only],
     ["--metric", "compile", "--all", "--format", "markdown"], 0,
     ["wall times compared, since later has no CPU times", "| line-echo-01 | compile | 0.5 | 0.5 |"], ["0.4"], []),
    ("workload metrics at the default size, every size in the growth table", [None, more_work],
     ["--metric", "wl_ir", "--format", "csv"], 0, ["line-echo-01,line-echo,wl_ir,4000000,8000000,4000000,2,1"],
     [], []),
    ("growth table names growth above linear", [None, more_work], ["--metric", "wl_ir"], 0,
     ["Growth with the input", "12500,50000", "2.00 !"], [], []),
]


def run_case(tmp, name, sets, options, status, wanted, unwanted, errors):
    paths = []
    for i, s in enumerate(sets):
        path = os.path.join(tmp, f"{i}.json")
        if s == "missing":
            pass
        elif isinstance(s, str):
            with open(path, "w") as f:
                f.write(s)
        else:
            doc = base_set() if s is None else later(s)
            if s is None and i > 0:
                doc["build"]["label"] = "same"
            with open(path, "w") as f:
                json.dump(doc, f)
        paths.append(path)
    out_file = os.path.join(tmp, "out.txt")
    options = [out_file if o == "OUT" else o for o in options]
    p = subprocess.run([COMPARE] + paths + options, capture_output=True, text=True, timeout=60)
    problems = []
    if p.returncode != status:
        problems.append(f"exit status {p.returncode}, expected {status}; stderr: {p.stderr.strip()}")
    text = p.stdout
    if "-o" in options and status == 0:
        if not os.path.exists(out_file):
            problems.append("no output file")
        else:
            with open(out_file) as f:
                text = f.read()
    if status == 2:
        if len(p.stderr.strip().splitlines()) != 1:
            problems.append(f"not one line on stderr: {p.stderr!r}")
        if os.path.exists(out_file):
            problems.append("an output file was left behind")
        if p.stdout:
            problems.append("output on stdout for bad input")
    if "--format" in options and options[options.index("--format") + 1] == "csv" and status == 0:
        rows = list(csv.reader(io.StringIO(text)))
        if len({len(r) for r in rows}) != 1:
            problems.append("CSV rows of different lengths")
    for w in wanted:
        if w not in text:
            problems.append(f"output lacks {w!r}")
    for u in unwanted:
        if u in text:
            problems.append(f"output holds {u!r}")
    for e in errors:
        if e not in p.stderr:
            problems.append(f"stderr lacks {e!r}: {p.stderr.strip()}")
    return problems


def several_outputs(tmp):
    """One run writes every format, each chosen by its file's ending; a
    mistake in any output leaves none of them."""
    problems = []
    a, b = os.path.join(tmp, "a.json"), os.path.join(tmp, "b.json")
    for path, doc in ((a, base_set()), (b, later(bigger_code))):
        with open(path, "w") as f:
            json.dump(doc, f)
    outs = [os.path.join(tmp, "c." + e) for e in ("txt", "md", "csv", "html")]
    p = subprocess.run([COMPARE, a, b] + [x for o in outs for x in ("-o", o)], capture_output=True, text=True)
    wanted = {"txt": "== Summary", "md": "### Summary", "csv": "program,family,metric", "html": "data:image/png"}
    if p.returncode != 0:
        problems.append(f"several outputs: status {p.returncode}, {p.stderr.strip()}")
    for o in outs:
        text = open(o).read() if os.path.exists(o) else ""
        if wanted[o.rsplit(".", 1)[1]] not in text:
            problems.append(f"several outputs: {os.path.basename(o)} lacks {wanted[o.rsplit('.', 1)[1]]!r}")
        if os.path.exists(o):
            os.unlink(o)
    for name, argv, text in [
            ("two -o, one --format", ["-o", outs[0], "-o", outs[1], "--format", "text"], "give one for each -o"),
            ("one output cannot be written", ["-o", outs[0], "-o", os.path.join(tmp, "nowhere", "x.md")],
             "nowhere/x.md: no such folder")]:
        p = subprocess.run([COMPARE, a, b] + argv, capture_output=True, text=True)
        if p.returncode != 2 or text not in p.stderr or len(p.stderr.strip().splitlines()) != 1 \
                or any(os.path.exists(o) for o in outs) or p.stdout \
                or any(f.startswith(".compare-") for f in os.listdir(tmp)):
            problems.append(f"several outputs, {name}: status {p.returncode}, stderr {p.stderr.strip()!r}")
    return problems


def noise_cases(tmp):
    """--beyond-noise: the noise is what programs whose code did not change
    show between the two sets; a program whose code changed is kept only
    beyond it, a program whose code did not change never."""
    problems = []
    base = base_set()
    for i in range(8):
        base["programs"][f"fixed-out-{i:02}"] = program("fixed-out", 300 + i, {"t": "passed"}, wall=(0.009, 0.010))
    other = copy.deepcopy(base)
    other["build"]["label"] = "later"
    for i in range(8):  # the same code, timed within ±4 %
        other["programs"][f"fixed-out-{i:02}"]["typical"]["wall"]["median"] = 0.010 * (1.04 if i % 2 else 0.97)
    other["programs"]["arg-echo-01"]["typical"]["wall"]["median"] = 0.020           # same code, twice as slow
    other["programs"]["line-echo-01"]["static"]["hash"] = code_hash("changed-1")
    other["programs"]["line-echo-01"]["typical"]["wall"]["median"] = 0.011 * 1.02   # changed, within the noise
    other["programs"]["line-echo-02"]["static"]["hash"] = code_hash("changed-2")
    other["programs"]["line-echo-02"]["typical"]["wall"]["median"] = 0.011 * 3      # changed, far beyond it
    a, b = os.path.join(tmp, "a.json"), os.path.join(tmp, "b.json")
    for path, doc in ((a, base), (b, other)):
        with open(path, "w") as f:
            json.dump(doc, f)
    p = subprocess.run([COMPARE, a, b, "--beyond-noise", "--metric", "wall,compile"], capture_output=True, text=True)
    body = p.stdout.split("== Per program", 1)[-1].split("\n== ", 1)[0]
    if p.returncode != 0 or "line-echo-02" not in body or "line-echo-01" in body or "arg-echo-01" in body \
            or "(95% of 9 programs with the same code in both)" not in p.stdout \
            or "compile: timed once per build" not in p.stdout:
        problems.append(f"beyond noise between sets: status {p.returncode}, {p.stdout!r} {p.stderr!r}")
    return problems


def output_kinds(tmp):
    """-o never replaces what is not a regular file: a symbolic link stays a
    link (its file is written), a device or FIFO is written in place."""
    problems = []
    a = os.path.join(tmp, "a.json")
    with open(a, "w") as f:
        json.dump(base_set(), f)
    real, link = os.path.join(tmp, "real.txt"), os.path.join(tmp, "link.txt")
    with open(real, "w") as f:
        f.write("old\n")
    os.symlink(real, link)
    p = subprocess.run([COMPARE, a, a, "-o", link], capture_output=True, text=True)
    if p.returncode != 0 or not os.path.islink(link) or "== Summary" not in open(real).read():
        problems.append(f"-o to a symbolic link: status {p.returncode}, link kept {os.path.islink(link)}")
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo).read()), daemon=True)
    reader.start()
    p = subprocess.run([COMPARE, a, a, "-o", fifo, "--format", "markdown"], capture_output=True, text=True,
                       timeout=60)
    reader.join(10)
    if p.returncode != 0 or not stat.S_ISFIFO(os.stat(fifo).st_mode) or not got or "### Summary" not in got[0]:
        problems.append(f"-o to a FIFO: status {p.returncode}, still a FIFO {stat.S_ISFIFO(os.stat(fifo).st_mode)}")
    device = os.path.join(tmp, "full")
    try:
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 7))  # a private /dev/full
    except OSError:
        device = None
    if device:
        p = subprocess.run([COMPARE, a, a, "-o", device, "--format", "text"], capture_output=True, text=True)
        if p.returncode != 2 or "No space left" not in p.stderr or not stat.S_ISCHR(os.stat(device).st_mode):
            problems.append(f"-o to a full device: status {p.returncode}, {p.stderr.strip()!r}, "
                            f"still a device {stat.S_ISCHR(os.stat(device).st_mode)}")
    return problems


def section_offsets(path):
    """{name: file offset} of an ELF file's sections, from readelf."""
    out = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        words = line.replace("[ ", "[").split()
        if len(words) > 5 and words[0].startswith("[") and words[1].startswith("."):
            found[words[1]] = int(words[4], 16)
    return found


def code_hash_cases(tmp, bin_dir):
    """The code hash: a byte changed in the code or data changes it, one in
    the dynamic string table (which a link changes) or the build id does not."""
    problems = []
    program = "line-echo-01"
    with open(os.path.join(bin_dir, program), "rb") as f:
        original = f.read()
    offsets = section_offsets(os.path.join(bin_dir, program))
    catalogue = os.path.join(tmp, "catalogue.json")
    with open(catalogue, "w") as f:
        json.dump({"programs": [{"name": program, "family": "line-echo", "folder": "file-echo",
                                 "typical": "copies_file"}]}, f)

    def hash_with(section):
        folder = os.path.join(tmp, section or "same")
        os.mkdir(folder)
        data = bytearray(original)
        if section:
            data[offsets[section] + 1] ^= 0xFF
        with open(os.path.join(folder, program), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(folder, program), 0o755)
        out = os.path.join(tmp, (section or "same") + ".json")
        subprocess.run([MEASURE, "--bin", folder, "--catalogue", catalogue, "--static-only", "-o", out],
                       capture_output=True, check=True)
        with open(out) as f:
            return json.load(f)["programs"][program]["static"]["hash"]
    same = hash_with(None)
    for section, changes in ((".text", True), (".rodata", True), (".dynstr", False), (".note.gnu.build-id", False)):
        if section == ".dynstr" and ".interp" not in offsets:
            continue  # a statically linked program has no dynamic tables
        if section not in offsets:
            problems.append(f"code hash: {program} has no {section} section")
        elif (hash_with(section) != same) != changes:
            problems.append(f"code hash: a byte of {section} changed, the hash {'did not change' if changes else 'changed'}")
    return problems


def measure_cases(tmp, bin_dir):
    """measure's refusals, and, given built programs, its static part
    compared with itself."""
    problems = []
    empty = os.path.join(tmp, "empty-bin")
    os.mkdir(empty)
    out, out2 = os.path.join(tmp, "m.json"), os.path.join(tmp, "m2.json")
    # Timed rounds over three programs of an empty folder, through a runner that does nothing.
    timed = ["--bin", empty, "--runner", "/bin/true", "--programs", "^(line-echo-01|line-echo-02|arg-echo-01)$",
             "--repeat", "3", "--correctness", "none", "--instructions", "none", "-o", out]
    for name, argv, text in [
            ("folder without programs", ["--bin", empty, "--static-only", "-o", out], "programs missing"),
            ("no such build folder", ["--build", os.path.join(tmp, "nowhere"), "--static-only"], "no such build folder"),
            ("--bin without -o", ["--bin", empty, "--static-only"], "give -o FILE"),
            ("unknown option", ["--bogus"], "unrecognized arguments"),
            ("an output of unknown ending", ["--bin", empty, "--static-only", "-o", out + ".pdf"], "unknown ending"),
            ("an output in no folder", ["--bin", empty, "--static-only", "-o", os.path.join(tmp, "no", "x.json")],
             "no such folder"),
            ("--shard out of range", ["--bin", empty, "--static-only", "-o", out, "--shard", "5/4"], "--shard 5/4"),
            ("--interleave with --floor", timed + ["--interleave-bin", empty, "--interleave-output", out2, "--floor"],
             "--interleave and --floor do not go together"),
            ("--interleave without timed rounds", timed + ["--interleave-bin", empty, "--interleave-output", out2,
                                                          "--static-only"], "give --repeat 1 or more"),
            ("both sets to one file", timed + ["--interleave-bin", empty, "--interleave-output", out],
             "both sets would be written there"),
            ("--interleave-bin without its output", timed + ["--interleave-bin", empty], "give --interleave-output"),
            ("--interleave-output alone", timed + ["--interleave-output", out2], "need --interleave DIR"),
            ("--interleave of no build folder", timed + ["--interleave", os.path.join(tmp, "nowhere")],
             "no such build folder")] + ([
            ("the other build lacks the programs", ["--bin", bin_dir] + timed[2:] + ["--interleave-bin", empty,
                                                                                    "--interleave-output", out2],
             f"{empty}: 3 programs missing")] if bin_dir else []):
        p = subprocess.run([MEASURE] + argv, capture_output=True, text=True, timeout=60)
        if p.returncode != 2 or text not in p.stderr or len(p.stderr.strip().splitlines()) != 1 \
                or os.path.exists(out) or os.path.exists(out2):
            problems.append(f"measure, {name}: status {p.returncode}, stderr {p.stderr.strip()!r}")
    if bin_dir:
        p = subprocess.run([MEASURE, "--bin", bin_dir, "--runner", "/bin/true", "--cases", os.path.join(tmp, "nowhere"),
                            "--repeat", "1", "--correctness", "none", "--instructions", "none", "-o", out],
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 2 or "no such folder of case files" not in p.stderr or os.path.exists(out):
            problems.append(f"measure, no folder of case files: status {p.returncode}, stderr {p.stderr.strip()!r}")
        p = subprocess.run([MEASURE, "--bin", bin_dir, "--static-only", "-o", out], capture_output=True, text=True)
        if p.returncode != 0:
            problems.append(f"measure --static-only on {bin_dir}: {p.stderr.strip()}")
        else:
            problems += schema_problems(out)
            problems += shards_merge(tmp, bin_dir, out)
            c = subprocess.run([COMPARE, out, out], capture_output=True, text=True)
            if c.returncode != 0 or "code differs in 0 of" not in c.stdout or "geomean text 1.000" not in c.stdout:
                problems.append(f"a set compared with itself: status {c.returncode}, {c.stdout[:300]!r}")
    return problems


def shards_merge(tmp, bin_dir, whole):
    """Four shards of a set, merged, equal the set measured at once in every
    field but the times and the host; a shard missing or twice is refused."""
    problems = []
    shards = []
    for k in range(1, 5):
        path = os.path.join(tmp, f"shard-{k}.json")
        p = subprocess.run([MEASURE, "--bin", bin_dir, "--static-only", "--shard", f"{k}/4", "-o", path],
                           capture_output=True, text=True)
        if p.returncode != 0:
            return [f"measure --shard {k}/4: {p.stderr.strip()}"]
        problems += schema_problems(path)
        shards.append(path)
    merged = os.path.join(tmp, "merged.json")
    p = subprocess.run([sys.executable, MERGE] + shards + ["-o", merged], capture_output=True, text=True)
    if p.returncode != 0:
        return problems + [f"merge of four shards: {p.stderr.strip()}"]
    problems += schema_problems(merged)

    def comparable(path):
        with open(path) as f:
            doc = json.load(f)
        del doc["seconds"]
        for k in ("measured", "host"):
            doc["build"].pop(k, None)
        return doc
    a, b = comparable(whole), comparable(merged)
    if a != b:
        diff = [k for k in a if a[k] != b.get(k)]
        problems.append(f"four shards merged differ from the whole set in {diff}")
    for argv, text in ((shards[:3], "shard 4/4 missing"), (shards + shards[:1], "shard 1/4 twice"),
                       ([shards[0], whole], "not a shard")):
        p = subprocess.run([sys.executable, MERGE] + argv + ["-o", os.path.join(tmp, "bad.json")],
                           capture_output=True, text=True)
        if p.returncode != 2 or text not in p.stderr or os.path.exists(os.path.join(tmp, "bad.json")):
            problems.append(f"merge, {text}: status {p.returncode}, {p.stderr.strip()!r}")
    return problems


def peak_accuracy(tmp, bin_dir, runner, programs):
    """The starter measure takes peak memory through against /usr/bin/time,
    both run by the runner exactly as for each program's typical case, by
    turns, 21 times each: their means within 5 % (the kernel counts resident
    pages in batches, so single runs of one program differ by up to 10 %,
    and one mean of a few runs by more than 5 %)."""
    problems = []
    starter = os.path.join(tmp, "peak-memory")
    subprocess.run(["c++", "-std=c++20", "-O2", "-static", "-o", starter,
                    os.path.join(SOURCE, "toolkit", "scripts", "peak-memory.cpp")], check=True)
    for program, case in programs:
        reports = {"time": os.path.join(tmp, f"time-{program}"), "starter": os.path.join(tmp, f"starter-{program}")}
        wraps = {"time": f"/usr/bin/time -a -o {reports['time']} --format=%M {{program}}",
                 "starter": f"{starter} {reports['starter']} {{argv0}} {{program}}"}
        for _ in range(21):
            for how in ("time", "starter"):
                subprocess.run([runner, "--bin", bin_dir, "--programs", program, "--wrap", wraps[how],
                                f"--gtest_filter={program.replace('-', '_')}.{case}"], capture_output=True, timeout=120)
        means = {}
        for how, path in reports.items():
            with open(path) as f:
                values = [int(line.split()[0]) for line in f if line.split() and line.split()[0].isdigit()]
            means[how] = statistics.mean(values) if len(values) == 21 else None
        if None in means.values() or abs(means["starter"] - means["time"]) > 0.05 * means["time"]:
            problems.append(f"peak memory of {program}: the starter's mean {means['starter']} kB, "
                            f"/usr/bin/time's {means['time']} kB")
    return problems


def full_measure(tmp, bin_dir, runner):
    """A few programs measured in full: a set the schema accepts, each
    program's peak memory within 5 % of /usr/bin/time's for the same
    invocation (peak_accuracy), not the runner's (which it would be
    through wait4 alone),
    a forking program counted in both its processes, workloads at every
    size with the default marked."""
    problems = []
    out = os.path.join(tmp, "full.json")
    chosen = ["fixed-out-12", "spawn-02", "byte-echo-02"]
    p = subprocess.run([MEASURE, "--bin", bin_dir, "--runner", runner, "--programs", "^(" + "|".join(chosen) + ")$",
                        "--repeat", "3", "--jobs", "2", "-o", out], capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        return [f"measure of {', '.join(chosen)}: status {p.returncode}, {p.stderr.strip()}"]
    problems += schema_problems(out)
    with open(out) as f:
        doc = json.load(f)
    progs = doc["programs"]
    if "interleaved" in doc["build"] or '"rounds"' in json.dumps(progs):
        problems.append("measure of one build: a set with rounds or build.interleaved")
    if sorted(progs) != sorted(chosen):
        problems.append(f"measure --programs: measured {sorted(progs)}")
    if any(progs[c]["cases"]["failed"] for c in chosen):
        problems.append(f"failed cases: {[(c, progs[c]['cases']['failed']) for c in chosen]}")
    for name in chosen:
        got = progs[name]["typical"].get("maxrss_kb") or {}
        if not got or got["median"] > 2500:  # a program's own, about 1 MB or less; not the runner's 4-6 MB
            problems.append(f"peak memory of {name}: {got} kB measured")
    problems += peak_accuracy(tmp, bin_dir, runner, [(p, progs[p]["typical"]["case"]) for p in ("fixed-out-12", "spawn-02")])
    wl = [w for w in progs["byte-echo-02"]["workload"] if w.get("default")]
    if [w["size"] for w in progs["byte-echo-02"]["workload"]] != [5000, 20000] or len(wl) != 1 \
            or wl[0]["size"] != 20000:
        problems.append(f"byte-echo-02's workloads: {progs['byte-echo-02']['workload']}")
    spawn = progs["spawn-02"]["typical"].get("instructions") or {}
    if spawn.get("processes") != 2:
        problems.append(f"spawn-02 (parent and child) counted as {spawn}")
    # Counts of the same code, cases and C library are taken, not counted again.
    again = os.path.join(tmp, "again.json")
    p = subprocess.run([MEASURE, "--bin", bin_dir, "--runner", runner, "--programs", "^(" + "|".join(chosen) + ")$",
                        "--repeat", "1", "--correctness", "none", "--reuse", out, "-o", again],
                       capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        return problems + [f"measure --reuse: status {p.returncode}, {p.stderr.strip()}"]
    with open(again) as f:
        reused = json.load(f)
    for name in chosen:
        runs = [progs[name]["typical"]] + progs[name]["workload"]
        runs_again = [reused["programs"][name]["typical"]] + reused["programs"][name]["workload"]
        for a, b in zip(runs, runs_again):
            ia, ib = a.get("instructions"), dict(b.get("instructions") or {})
            if ia and (ib.pop("reused", None) is not True or ia != ib):
                problems.append(f"measure --reuse: {name} {a.get('size', 'typical')}: {ia} then {b.get('instructions')}")
    if reused["seconds"].get("instructions_reused") != sum(
            1 for n in chosen for r in [progs[n]["typical"]] + progs[n]["workload"] if r.get("instructions")):
        problems.append(f"measure --reuse: {reused['seconds'].get('instructions_reused')} counts reused")
    return problems


# ---- two sets measured at once (measure --interleave)

TOKEN = "5eed" * 8
JITTER = [1.00, 1.03, 0.98, 1.01, 0.97, 1.02, 0.99]  # each program's rounds wander by a few per cent


def timed_rounds(base, factor, shift, n=5):
    """{wall, user, sys} of one run with `n` rounds: `base` seconds jittered
    (the jitter turned by `shift`), times `factor`."""
    wall = [base * factor * JITTER[(r + shift) % len(JITTER)] for r in range(n)]
    out = {}
    for name, part in (("wall", 1.0), ("user", 0.8), ("sys", 0.1)):
        rounds = [x * part for x in wall]
        out[name] = {"min": min(rounds), "median": statistics.median(rounds), "n": n, "rounds": rounds}
    return out


def interleaved_pair(slower, same_code_slower, short, token=TOKEN):
    """Two sets measured at once: eight programs whose code differs, each
    jittering in its own way in both sets; `slower` 1.5 times as slow in
    every round, `same_code_slower` too though its code is the same in both,
    `short` as slow but with two rounds only."""
    a, b = base_set("gcc"), base_set("clang")
    for i in range(8):
        a["programs"][f"fixed-out-{i:02}"] = program("fixed-out", 300 + i, {"t": "passed"})
    b["programs"] = copy.deepcopy(a["programs"])
    for k, (name, q) in enumerate(sorted(b["programs"].items())):
        if name != same_code_slower:
            q["static"]["hash"] = code_hash(f"clang-{name}")
        factor = 1.5 if name in (slower, same_code_slower, short) else 1.0
        n = 2 if name == short else 5
        a["programs"][name]["typical"].update(timed_rounds(0.010, 1.0, k, n))
        q["typical"].update(timed_rounds(0.010, factor, 3 * k + 1, n))
    for s, other, first in ((a, "clang", "even"), (b, "gcc", "odd")):
        s["build"]["interleaved"] = {"token": token, "other": other, "rounds": 5, "first_in": first}
    return a, b


def interleaved_cases(tmp):
    """Sets measured at once: a timed change is judged on each program's
    paired rounds (a paired t-test on the log ratios, Benjamini-Hochberg at
    5 % over the programs of a metric), so a program slower in every round
    is beyond noise, jitter is not, nor a program with the same code or
    too few rounds; sets not measured at once keep the noise bound."""
    problems = []
    a_path, b_path = os.path.join(tmp, "a.json"), os.path.join(tmp, "b.json")
    # name, the pair, the note that must be there, {(metric, program): beyond noise}
    cases = [
        ("measured at once", interleaved_pair("line-echo-02", "fixed-out-03", "arg-echo-01"),
         "wall, clang: paired rounds of an interleaved run, 9 programs tested, 1 beyond noise at 5 % false discovery; "
         "the same test finds 1 of 1 programs with the same code beyond it",
         {("wall", "line-echo-02"): True, ("cpu", "line-echo-02"): True, ("wall", "fixed-out-03"): False,
          ("wall", "arg-echo-01"): False, ("wall", "line-echo-01"): False, ("cpu", "fixed-out-05"): False}),
        ("not measured at once (other tokens)",
         (interleaved_pair("line-echo-02", "fixed-out-03", "arg-echo-01")[0],
          interleaved_pair("line-echo-02", "fixed-out-03", "arg-echo-01", token="0" * 32)[1]),
         "wall, clang: no noise estimate (1 programs with the same code", {("wall", "line-echo-02"): False}),
    ]
    for name, (a, b), note, expected in cases:
        for path, doc in ((a_path, a), (b_path, b)):
            with open(path, "w") as f:
                json.dump(doc, f)
        p = subprocess.run([COMPARE, a_path, b_path, "--metric", "wall,cpu,maxrss", "--format", "csv"],
                           capture_output=True, text=True)
        t = subprocess.run([COMPARE, a_path, b_path, "--metric", "wall,cpu"], capture_output=True, text=True)
        if p.returncode != 0 or t.returncode != 0:
            problems.append(f"interleaved, {name}: status {p.returncode}, {t.returncode}: {p.stderr.strip()}")
            continue
        if note not in t.stdout:
            problems.append(f"interleaved, {name}: no note {note!r} in {t.stdout[:600]!r}")
        got = {(r["metric"], r["program"]): r["beyond noise clang"] == "1"
               for r in csv.DictReader(io.StringIO(p.stdout))}
        for key, want in expected.items():
            if got.get(key) != want:
                problems.append(f"interleaved, {name}: {key} beyond noise {got.get(key)}, expected {want}")
    return problems


def tool_module(path, name):
    """A tool of the toolkit loaded as a module, to call its functions here."""
    import importlib.util
    found = importlib.util.spec_from_file_location(name, path)
    loaded = importlib.util.module_from_spec(found)
    found.loader.exec_module(loaded)
    return loaded


def t_tail_cases():
    """The t distribution's two-sided tail against tabled quantiles, and
    Benjamini-Hochberg's rejections."""
    mod = tool_module(COMPARE, "compare_under_test")
    problems = []
    for t, df, p in ((12.7062, 1, 0.05), (2.776445, 4, 0.05), (2.228139, 10, 0.05), (3.169273, 10, 0.01),
                     (-2.776445, 4, 0.05), (1.0, 1, 0.5), (0.0, 7, 1.0), (2.042272, 30, 0.05)):
        got = mod.t_two_sided(t, df)
        if abs(got - p) > 1e-6:
            problems.append(f"t tail: P(|T_{df}| >= {t}) = {got}, expected {p}")
    for ps, rejected in (({"a": 0.01, "b": 0.04, "c": 0.03, "d": 0.5}, {"a"}),
                         ({"a": 0.001, "b": 0.008, "c": 0.039, "d": 0.041, "e": 0.042}, {"a", "b", "c", "d", "e"}),
                         ({"a": 0.2, "b": 0.3}, set())):
        if mod.benjamini_hochberg(ps) != rejected:
            problems.append(f"Benjamini-Hochberg of {ps}: {mod.benjamini_hochberg(ps)}, expected {rejected}")
    return problems


def interleaved_measure(tmp, bin_dir, runner):
    """The test build measured against itself at once: two sets of one
    token, each naming the other, every timed value with its rounds in
    order (its median theirs), peak memory without; compare judges them on
    their paired rounds."""
    problems = []
    a, b = os.path.join(tmp, "a.json"), os.path.join(tmp, "b.json")
    chosen = ["fixed-out-12", "byte-echo-02", "line-echo-01"]
    p = subprocess.run([MEASURE, "--bin", bin_dir, "--runner", runner, "--interleave-bin", bin_dir,
                        "--interleave-output", b, "--programs", "^(" + "|".join(chosen) + ")$", "--repeat", "3",
                        "--instructions", "none", "--correctness", "typical", "--label", "first", "-o", a],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        return [f"measure --interleave: status {p.returncode}, {p.stderr.strip()}"]
    docs = []
    for path in (a, b):
        problems += schema_problems(path)
        with open(path) as f:
            docs.append(json.load(f))
    ia, ib = (d["build"].get("interleaved") or {} for d in docs)
    if not ia or ia.get("token") != ib.get("token") or ia.get("rounds") != 3 \
            or ia.get("other") != docs[1]["build"]["label"] \
            or ib.get("other") != "first" or {ia.get("first_in"), ib.get("first_in")} != {"even", "odd"}:
        problems.append(f"measure --interleave: build.interleaved {ia} and {ib}")
    for d in docs:
        if sorted(d["programs"]) != sorted(chosen):
            problems.append(f"measure --interleave: {d['build']['label']} holds {sorted(d['programs'])}")
        for name, q in d["programs"].items():
            for run in [q["typical"]] + q["workload"]:
                for key in ("wall", "user", "sys"):
                    v = run.get(key) or {}
                    rounds = v.get("rounds")
                    if not rounds or len(rounds) != 3 or v["median"] != statistics.median(rounds):
                        problems.append(f"measure --interleave: {name} {run.get('size', 'typical')} {key}: {v}")
                if "rounds" in (run.get("maxrss_kb") or {}):
                    problems.append(f"measure --interleave: {name}'s peak memory has rounds")
    # A runner that reads one case under another name: the builds would not
    # run the same cases, so nothing is measured.
    other = os.path.join(tmp, "other-runner")
    with open(other, "w") as f:
        f.write(f"#!/bin/sh\ncase \" $* \" in *\" --export-cases \"*) {runner} \"$@\" | "
                f"sed 's/\"copies_file\"/\"copies_file_renamed\"/g' ;;\n*) exec {runner} \"$@\" ;;\nesac\n")
    os.chmod(other, 0o755)
    c, d = os.path.join(tmp, "c.json"), os.path.join(tmp, "d.json")
    p = subprocess.run([MEASURE, "--bin", bin_dir, "--runner", runner, "--interleave-bin", bin_dir,
                        "--interleave-runner", other, "--interleave-output", d, "--programs", "^line-echo-01$",
                        "--repeat", "3", "--instructions", "none", "--correctness", "none", "-o", c],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 2 or "the two builds would not run the same cases" not in p.stderr \
            or len(p.stderr.strip().splitlines()) != 1 or os.path.exists(c) or os.path.exists(d):
        problems.append(f"measure --interleave, runners reading the cases otherwise: status {p.returncode}, "
                        f"{p.stderr.strip()!r}")
    c = subprocess.run([COMPARE, a, b, "--metric", "wall,cpu,wl_wall"], capture_output=True, text=True)
    if c.returncode != 0 or \
            "paired rounds of an interleaved run, 0 programs tested" not in c.stdout \
            or "of 3 programs with the same code beyond it" not in c.stdout:
        problems.append(f"compare of an interleaved pair: status {c.returncode}, {c.stdout[:800]!r}")
    return problems


def mutated(doc, rnd):
    """`doc` with one to three of its values, anywhere, replaced by a value of
    another kind or removed."""
    junk = [None, "x", -1, 0, 1.5, [], {}, True, [1, "a"], {"median": "x"}, 10 ** 30, float("nan")]

    def places(x, at=()):
        yield at
        items = x.items() if isinstance(x, dict) else enumerate(x) if isinstance(x, list) else ()
        for k, v in items:
            yield from places(v, at + (k,))
    every = list(places(doc))[1:]
    for _ in range(rnd.randint(1, 3)):
        at = rnd.choice(every)
        cur = doc
        try:
            for k in at[:-1]:
                cur = cur[k]
            if isinstance(cur, dict) and rnd.random() < 0.3:
                del cur[at[-1]]
            else:
                cur[at[-1]] = rnd.choice(junk)
        except (KeyError, IndexError, TypeError):
            pass  # a place an earlier change removed
    return doc


def readers_hold(tmp, seeds=300):
    """compare and merge read broken sets without a crash: seeded changes to
    an interleaved pair (every metric, workloads, rounds) and to the shards
    of a set each end in a verdict or in one line and exit status 2."""
    import contextlib
    import random

    tools = {"compare": tool_module(COMPARE, "compare_under_test"), "merge": tool_module(MERGE, "merge_under_test")}
    problems = []
    a0, b0 = interleaved_pair("fixed-out-03", "fixed-out-05", "fixed-out-06")
    shards0 = []
    for k, names in enumerate((["line-echo-01", "arg-echo-01"], ["line-echo-02"]), 1):
        s = base_set()
        s["programs"] = {n: s["programs"][n] for n in names}
        s["settings"] = {"shard": f"{k}/2"}
        shards0.append(s)
    for seed in range(seeds):
        rnd = random.Random(seed)
        if seed % 3 == 2:
            tool, docs = "merge", copy.deepcopy(shards0)
            args = ["-o", os.path.join(tmp, "merged.json")]
        else:
            tool, docs = "compare", [copy.deepcopy(a0), copy.deepcopy(b0)]
            args = ["--beyond-noise", "-o", os.path.join(tmp, "out.txt"), "-o", os.path.join(tmp, "out.csv"),
                    "-o", os.path.join(tmp, "out.md")]
        mutated(rnd.choice(docs), rnd)
        paths = []
        for i, d in enumerate(docs):
            paths.append(os.path.join(tmp, f"{i}.json"))
            with open(paths[-1], "w") as f:
                json.dump(d, f)
        err = io.StringIO()
        try:
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                status = tools[tool].main(paths + args)
        except Exception as e:  # noqa: BLE001 - what the fuzzing is for
            problems.append(f"{tool}, seed {seed}: {type(e).__name__}: {e}")
            continue
        lines = err.getvalue().splitlines()
        if status == 2 and len(lines) != 1:
            problems.append(f"{tool}, seed {seed}: status 2 with {len(lines)} lines: {err.getvalue()!r}")
        elif status not in (0, 1, 2):
            problems.append(f"{tool}, seed {seed}: status {status}")
    return problems[:10]


def main(argv):
    bin_dir = argv[argv.index("--bin") + 1] if "--bin" in argv else None
    runner = argv[argv.index("--runner") + 1] if "--runner" in argv else None
    failed = 0
    for name, sets, options, status, wanted, unwanted, errors in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            problems = run_case(tmp, name, sets, options, status, wanted, unwanted, errors)
        for p in problems:
            print(f"FAIL {name}: {p}")
        failed += bool(problems)
    with tempfile.TemporaryDirectory() as tmp:
        problems = several_outputs(tmp)
    with tempfile.TemporaryDirectory() as tmp:
        problems += noise_cases(tmp)
    with tempfile.TemporaryDirectory() as tmp:
        problems += output_kinds(tmp)
    with tempfile.TemporaryDirectory() as tmp:
        problems += interleaved_cases(tmp)
    problems += t_tail_cases()
    with tempfile.TemporaryDirectory() as tmp:
        problems += readers_hold(tmp)
    with tempfile.TemporaryDirectory() as tmp:
        problems += measure_cases(tmp, bin_dir)
    if bin_dir:
        with tempfile.TemporaryDirectory() as tmp:
            problems += code_hash_cases(tmp, bin_dir)
    if bin_dir and runner:
        with tempfile.TemporaryDirectory() as tmp:
            problems += full_measure(tmp, bin_dir, runner)
        with tempfile.TemporaryDirectory() as tmp:
            problems += interleaved_measure(tmp, bin_dir, runner)
    for p in problems:
        print(f"FAIL {p}")
    failed += bool(problems)
    print("all cases pass" if not failed else f"{failed} failing")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
