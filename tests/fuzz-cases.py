#!/usr/bin/python3
"""Mutates the real case files and holds the runner to them.

Each mutant is one case file with one item of it changed in one way:
characters deleted, a key given twice, a value of another type, a huge
number, deep nesting, invalid UTF-8, a NUL byte, a big string, an unknown
value, a key dropped. The runner lists the mutant's tests and runs those of
the changed item's programs, each run with a time and memory limit, and the
mutant fails when the runner

  - crashes (ends by a signal), or runs out of memory (a std::bad_alloc),
  - does not end within --run-seconds (a hang),
  - stops with exit status 2 in more than one line, or with a status other
    than 0, 1 and 2,
  - leaves a temporary folder behind,
  - or passes (exit status 0) having run fewer tests than the file as it was
    (a case silently dropped).

    fuzz-cases.py --runner build/default/toolkit/clicorpus-cases [--seed N] [--seconds S | --count N]

The seed fixes the mutants; --seconds bounds the time (the run stops after
the mutant that passes it), --count the number. Failing mutants are written
to --keep DIR (default: a folder that is named) with how to run them.
Exit status 0 when every mutant was handled, 1 when one was not, 2 for bad
usage.
"""

import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HUGE = [4294967296, 9223372036854775808, 18446744073709551616, -1, -9223372036854775809, 2147483648, 1e10,
        1e308, 0.5, 0]
UNKNOWN = ["sideways", "", "no-such-program-99", "${WORK}/../..", "\u00e9", "PIPE", "0"]
MEMORY = 2 << 30  # bytes of address space a runner may take


def dump(value, dup=None) -> str:
    """JSON on one line; `dup` = (dict's id, key, value) gives that key a second time."""
    if isinstance(value, dict):
        parts = [json.dumps(k) + ": " + dump(v, dup) for k, v in value.items()]
        if dup is not None and dup[0] == id(value):
            parts.append(json.dumps(dup[1]) + ": " + dump(dup[2], dup))
        return "{" + ", ".join(parts) + "}"
    if isinstance(value, list):
        return "[" + ", ".join(dump(v, dup) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def places(value, path=()):
    """Every (container, key) in `value`, depth first."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield value, k
            yield from places(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield value, i
            yield from places(v, path + (i,))


def dicts(value):
    if isinstance(value, dict):
        yield value
    for container, key in places(value):
        if isinstance(container[key], dict):
            yield container[key]


def other_type(rng, v):
    choices = ["text", 7, [1], {"a": 1}, None, True, 2.5]
    kinds = [type(c) for c in choices]
    return rng.choice([c for c, k in zip(choices, kinds) if not isinstance(v, k)])


def mutate(rng, item):
    """One changed copy of `item`, as one line of bytes, and what was done."""
    item = json.loads(json.dumps(item))
    spots = list(places(item))
    kind = rng.choice(["delete", "duplicate", "type", "huge", "deep", "utf8", "nul", "big", "unknown", "drop"])
    if kind == "duplicate":
        d = rng.choice(list(dicts(item)))
        if not d:
            kind = "delete"
        else:
            key = rng.choice(list(d))
            again = d[key] if rng.random() < 0.3 else other_type(rng, d[key]) if rng.random() < 0.5 else rng.choice(HUGE)
            return dump(item, (id(d), key, again)).encode(), f"duplicate {key!r}"
    if kind == "drop":
        d = rng.choice(list(dicts(item)))
        if d:
            key = rng.choice(list(d))
            del d[key]
            return dump(item).encode(), f"drop {key!r}"
        kind = "delete"
    strings = [(c, k) for c, k in spots if isinstance(c[k], str)]
    if kind in ("utf8", "nul", "big", "unknown") and not strings:
        kind = "type"
    if kind in ("type", "huge", "deep") and spots:
        container, key = rng.choice(spots)
        if kind == "type":
            container[key] = other_type(rng, container[key])
        elif kind == "huge":
            container[key] = rng.choice(HUGE)
        else:
            depth = rng.choice([100, 1000, 100000])
            return dump(item).replace(dump(container[key]), "[" * depth + "]" * depth, 1).encode(), f"deep {depth} at {key!r}"
        return dump(item).encode(), f"{kind} at {key!r}"
    if kind in ("nul", "big", "unknown"):
        container, key = rng.choice(strings)
        s = container[key]
        at = rng.randrange(len(s) + 1)
        if kind == "nul":
            container[key] = s[:at] + "\0" + s[at:]
        elif kind == "big":
            container[key] = "a" * rng.choice([1 << 20, 10 << 20])
        else:
            container[key] = rng.choice(UNKNOWN)
        return dump(item).encode(), f"{kind} at {key!r}"
    line = dump(item).encode()
    if kind == "utf8":
        quotes = [m.start() + 1 for m in re.finditer(rb'"', line)]
        at = rng.choice(quotes) if quotes else 0
        return line[:at] + rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf"]) + line[at:], "invalid UTF-8"
    at = rng.randrange(max(1, len(line)))
    n = rng.randint(1, 3)
    return line[:at] + line[at + n:], f"delete {n} at {at}"


def names_of(item) -> list[str]:
    """The test names of `item`'s cases (program with _ for -, and case name)."""
    rows = item.get("rows") if isinstance(item.get("rows"), list) else [{}]
    out = []
    for row in rows:
        if not isinstance(row, dict):
            continue
        merged = dict(item, **row)
        name = merged.get("name")
        progs = merged.get("programs") if isinstance(merged.get("programs"), list) else [merged.get("program")]
        out += [p.replace("-", "_") + "." + name for p in progs if isinstance(p, str) and isinstance(name, str)]
    return out


def programs_of(item) -> list[str]:
    names = set()
    for d in [item] + list(item.get("rows", [])) if isinstance(item.get("rows"), list) else [item]:
        if not isinstance(d, dict):
            continue
        if isinstance(d.get("program"), str):
            names.add(d["program"])
        if isinstance(d.get("programs"), list):
            names.update(p for p in d["programs"] if isinstance(p, str))
    return sorted(names)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def run(runner, args, tmp, seconds):
    """(status or None when it did not end, output, error) of one runner run."""
    env = dict(os.environ, TMPDIR=tmp)
    with subprocess.Popen(runner + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          preexec_fn=limit_memory, start_new_session=True) as p:
        try:
            out, err = p.communicate(timeout=seconds)
            return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
            return None, out.decode(errors="replace"), err.decode(errors="replace")


def tests_run(out: str) -> int:
    m = re.search(r"^\[==========\] (\d+) tests? from", out, re.M)
    return int(m.group(1)) if m else -1


def judge(name, status, out, err, tmp) -> list[str]:
    problems = []
    if status is None:
        problems.append(f"{name}: no end within the time (a hang)")
    elif status < 0:
        what = "runs out of memory" if "bad_alloc" in err else "crashes"
        problems.append(f"{name}: {what}: signal {-status} ({signal.Signals(-status).name})")
    elif status not in (0, 1, 2):
        problems.append(f"{name}: exit status {status}")
    elif status == 2 and (out.strip() or err.count("\n") != 1):
        problems.append(f"{name}: exit status 2 in more than one line")
    left = os.listdir(tmp)
    if left:
        problems.append(f"{name}: left behind {left}")
        for entry in left:
            shutil.rmtree(os.path.join(tmp, entry), ignore_errors=True)
    return problems


def main(argv: list[str]) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--runner", required=True, help="the runner (clicorpus-cases)")
    parser.add_argument("--cases", default=os.path.join(here, "..", "data", "cases"), help="the folder of case files")
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--seconds", type=float, default=60, help="stop after this many seconds (default 60)")
    parser.add_argument("--count", type=int, default=0, help="stop after this many mutants (default: no bound)")
    parser.add_argument("--run-seconds", type=float, default=60, help="a runner run that takes longer hangs")
    parser.add_argument("--keep", help="where to write the failing mutants")
    parser.add_argument("runner_args", nargs="*", help="more arguments for the runner (after --)")
    args = parser.parse_args(argv)
    if not os.access(args.runner, os.X_OK):
        print(f"fuzz-cases: --runner {args.runner}: not an executable file", file=sys.stderr)
        return 2
    try:
        files = sorted(f for f in os.listdir(args.cases) if f.endswith(".json"))
    except OSError as e:
        print(f"fuzz-cases: --cases {args.cases}: {e.strerror}", file=sys.stderr)
        return 2
    if not files or args.seconds <= 0 or args.count < 0:
        print("fuzz-cases: no case files, or --seconds or --count out of range", file=sys.stderr)
        return 2
    runner = [args.runner] + args.runner_args
    rng = random.Random(args.seed)
    docs = {f: json.load(open(os.path.join(args.cases, f), encoding="utf-8")) for f in files}
    problems, baselines, done = [], {}, 0
    kinds = {}
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="fuzz-cases-") as scratch:
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        keep = args.keep or os.path.join(os.getcwd(), "fuzz-cases-failures")
        while time.monotonic() - start < args.seconds and (args.count == 0 or done < args.count):
            name = rng.choice(files)
            items = docs[name]["cases"]
            index = rng.randrange(len(items))
            programs = programs_of(items[index])
            if not programs:
                continue
            line, what = mutate(rng, items[index])
            kinds[what.split()[0]] = kinds.get(what.split()[0], 0) + 1
            lines = [dump(i).encode() for i in items]
            original = b'{"cases": [\n' + b",\n".join(lines) + b"\n]}\n"
            lines[index] = line
            mutant = b'{"cases": [\n' + b",\n".join(lines) + b"\n]}\n"
            path = os.path.join(scratch, name)
            # Half the runs select the item's programs (every file is read),
            # half its cases by name (as CTest runs them: only they are read).
            exact = rng.random() < 0.5 and bool(names_of(items[index]))
            selected = ":".join(names_of(items[index]) if exact else (p.replace("-", "_") + ".*" for p in programs))
            filtered = ["--cases", path, "--gtest_filter=" + selected]
            if (name, index, exact) not in baselines:
                with open(path, "wb") as f:
                    f.write(original)
                status, out, _ = run(runner, filtered, tmp, args.run_seconds)
                baselines[(name, index, exact)] = tests_run(out) if status == 0 else None
            with open(path, "wb") as f:
                f.write(mutant)
            label = f"mutant {done} ({name}, item {index}, {what})"
            found = []
            for form, extra in (("list", ["--cases", path, "--gtest_list_tests"]), ("run", filtered)):
                status, out, err = run(runner, extra, tmp, args.run_seconds)
                found += judge(f"{label}, {form}", status, out, err, tmp)
                before = baselines[(name, index, exact)]
                if form == "run" and status == 0 and before is not None and tests_run(out) < before:
                    found.append(f"{label}: passed with {tests_run(out)} tests instead of {before} (a case dropped)")
            if found:
                problems += found
                os.makedirs(keep, exist_ok=True)
                kept = os.path.join(keep, f"mutant-{done}")
                os.makedirs(kept, exist_ok=True)
                shutil.copy(path, os.path.join(kept, name))
                with open(os.path.join(kept, "README"), "w", encoding="utf-8") as f:
                    f.write("\n".join(found) + f"\n{args.runner} --cases {kept}/{name} --gtest_filter='{selected}'\n")
            done += 1
    took = time.monotonic() - start
    for p in problems:
        print(p, file=sys.stderr)
    summary = ", ".join(f"{k} {n}" for k, n in sorted(kinds.items()))
    print(f"fuzz-cases: {done} mutants (seed {args.seed}; {summary}) in {took:.0f} s: "
          + (f"{len(problems)} problems, kept in {keep}" if problems else
             "no crash, hang, runaway memory, stray folder or dropped case"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
