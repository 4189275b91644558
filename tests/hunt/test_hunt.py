#!/usr/bin/python3
"""clicorpus hunt against programs with faults that the fixed cases miss.

Builds, in a scratch folder, six programs twice with the same compiler and
flags: as they are (build A) and each with one single-point fault that no
fixed case catches (build B), hunts with A as the reference for a bounded
time, and requires the faults whose difference shows on ordinary inputs to
be found, each written as a case that build A passes and build B fails.
Also checks that bad input ends in one line and exit status 2, and that a
build hunted against itself shows no difference.

    tests/hunt/test_hunt.py [--budget SECONDS] [--keep DIR]
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HUNT = ROOT / "toolkit" / "clicorpus" / "hunt.py"
sys.path.insert(0, str(ROOT / "toolkit" / "clicorpus"))
import corpus  # noqa: E402

# program, line, text on that line, what it becomes, must be found
FAULTS = [
    ("arg-echo-02", 13, "argc > 9", "argc >= 9", True),
    ("block-echo-08", 19, ") > 0)", ") > 1)", True),
    ("spawn-01", 21, "std::fclose(in);", ";", False),
    ("line-count-05", 23, 'std::fscanf(in, "%*[^ \\t\\n\\v\\f\\r]") == EOF', "true", False),
    ("spawn-07", 9, "char id[4];", "char id[3];", False),
    ("file-probe-01", 41, "fread(buffer, 1,", "fread(buffer, 2,", False),
]


def build(cc: str, src: Path, out: Path) -> None:
    subprocess.run([cc, "-std=c++20", "-O2", "-w", str(src), "-o", str(out)], check=True)


def hunt(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(HUNT), *args], capture_output=True, text=True)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--budget", default="60")
    ap.add_argument("--keep")
    opts = ap.parse_args()
    failures = []
    scratch = Path(opts.keep) if opts.keep else Path(tempfile.mkdtemp(prefix="hunt-test-"))
    scratch.mkdir(parents=True, exist_ok=True)
    try:
        cat = corpus.load_catalogue()
        a, b = scratch / "a", scratch / "b"
        a.mkdir(exist_ok=True)
        b.mkdir(exist_ok=True)
        for prog, line, old, new, _ in FAULTS:
            src = ROOT / cat[prog]["source"]
            lines = src.read_text().split("\n")
            if old not in lines[line - 1]:
                failures.append(f"{prog}:{line} no longer holds {old!r}; update the fault list")
                continue
            lines[line - 1] = lines[line - 1].replace(old, new, 1)
            mutant = scratch / f"{prog}.cpp"
            mutant.write_text("\n".join(lines))
            build("g++", src, a / prog)
            build("g++", mutant, b / prog)
        progs = ",".join(f[0] for f in FAULTS)

        # bad input: one line, status 2
        for args, what in [(["--a", str(a), "--b", str(scratch / "none")], "no such build folder"),
                           (["--a", str(a), "--b", str(b), "--programs", "line-echo-01"], "lacks"),
                           (["--a", str(a), "--b", str(b), "--programs", "no-such-program"], "no such program"),
                           (["--a", str(a), "--b", str(b), "--programs", progs, "--seeds", "x"], "not a number"),
                           (["--a", str(a)], "required")]:
            r = hunt(*args)
            if r.returncode != 2 or len(r.stderr.strip().splitlines()) != 1 or what not in r.stderr:
                failures.append(f"hunt {' '.join(args)}: status {r.returncode}, stderr {r.stderr!r}")

        # a build against itself: nothing differs
        r = hunt("--a", str(a), "--b", str(a), "--programs", progs, "--per-seed", "3", "--budget", "20",
                 "-o", str(scratch / "same"))
        if r.returncode != 0:
            failures.append(f"build A against itself: status {r.returncode}\n{r.stdout}{r.stderr}")

        out = scratch / "findings"
        r = hunt("--a", str(a), "--b", str(b), "--programs", progs, "--seeds", "0-9", "--budget", opts.budget,
                 "-j", "2", "-o", str(out))
        print(r.stdout + r.stderr)
        found = {}
        for f in out.glob("*.json"):
            for c in json.loads(f.read_text())["cases"]:
                found[c["program"]] = c
        print(f"hunt found {len(found)} of {len(FAULTS)} faults: {', '.join(sorted(found)) or 'none'}")
        for prog, _, _, _, must in FAULTS:
            if must and prog not in found:
                failures.append(f"{prog}: its fault was not found")
        for prog, c in found.items():
            test = corpus.test_name(c)
            if f"{test}: " not in r.stdout or "runner: A passes, B fails" not in r.stdout.split(f"{test}: ")[1].split("\n")[0]:
                failures.append(f"{test}: the written case does not pass build A and fail build B")
            if not (out / f"{test}.sh").is_file():
                failures.append(f"{test}: no --show script")
    finally:
        if not opts.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
