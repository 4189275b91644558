"""clicorpus hunt: two builds of the corpus on generated inputs.

    clicorpus hunt --a DIR --b DIR [--programs LIST] [--seeds FIRST-LAST] [-j N]
                   [--budget SECONDS] [--runs N] [-o FINDINGS]

Runs every selected program of build A and of build B on inputs made from
the program's cases (see mutate.py), in the cases' sandbox, and reports each
program whose outcome differs (standard output, standard error, status or
signal, files left), allowing for what the catalogue says `varies`. Each
difference is shrunk to a small input and written as a case of the corpus's
format, expecting what build A did, with its `--show` script. Seeds are
numbered: machines that hunt disjoint seed ranges make disjoint findings.
Exit status: 0 no difference; 1 differences found; 2 bad usage or input.
"""
from __future__ import annotations

import argparse
import fnmatch
import json
import random
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from pathlib import Path

if __package__ in (None, ""):  # run as a file of the source tree
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from clicorpus import corpus, mutate, sandbox  # noqa: E402
from clicorpus.corpus import BadInput  # noqa: E402

TOOL = "clicorpus hunt"
RUN_TIMEOUT = 3.0
SHRINK_RUNS = 200
KEY_ORDER = ("name", "program", "comment", "args", "argv0", "stdin", "stdin_from", "stdout_to", "merge",
             "stdout_limit", "files", "env", "stubs", "timeout", "linger", "stdout", "stderr", "output",
             "status", "signal", "files_after")


def select_programs(wanted: str | None, catalogue: dict) -> list[str]:
    names = sorted(catalogue)
    if not wanted:
        return names
    chosen: list[str] = []
    for pat in wanted.split(","):
        hits = [n for n in names if fnmatch.fnmatchcase(n, pat) or catalogue[n]["family"] == pat]
        if not hits:
            raise BadInput(f"--programs {pat}: no such program or family")
        chosen += [h for h in hits if h not in chosen]
    return chosen


def parse_seeds(text: str) -> range:
    try:
        if "-" in text:
            a, b = text.split("-", 1)
            r = range(int(a), int(b) + 1)
        else:
            r = range(int(text), int(text) + 1)
    except ValueError:
        raise BadInput(f"--seeds {text}: not a number or a range FIRST-LAST") from None
    if len(r) == 0 or r.start < 0:
        raise BadInput(f"--seeds {text}: an empty range")
    return r


class Hunt:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.a = Path(args.a)
        self.b = Path(args.b)
        for d in (self.a, self.b):
            if not d.is_dir():
                raise BadInput(f"{d}: no such build folder")
        self.catalogue = corpus.load_catalogue()
        self.programs = select_programs(args.programs, self.catalogue)
        for d in (self.a, self.b):
            missing = [p for p in self.programs if not (d / p).is_file()]
            if missing:
                raise BadInput(f"{d} lacks {len(missing)} of the {len(self.programs)} programs selected "
                               f"({', '.join(missing[:3])}{', ...' if len(missing) > 3 else ''}); "
                               "--programs chooses some")
        self.seeds = parse_seeds(args.seeds)
        cases = corpus.load_cases()
        self.seed_cases = {p: mutate.usable_seeds([c for c in cases if c["program"] == p]) for p in self.programs}
        self.lock = threading.Lock()
        self.runs = 0
        self.inputs = 0
        self.findings: list[dict] = []
        self.found: set[str] = set()
        self.start = time.monotonic()
        self.stop = False

    def elapsed(self) -> float:
        return time.monotonic() - self.start

    def work(self):
        """(seed, program, index, input): per seed, every program's inputs in turn."""
        for seed in self.seeds:
            for index in range(self.args.per_seed):
                for p in self.programs:
                    seeds = self.seed_cases[p]
                    if not seeds:
                        continue
                    rng = random.Random(f"{seed}/{p}/{index}")
                    base = rng.choice(seeds)
                    yield seed, p, index, (mutate.strip_expectations(base) if index == 0 and seed == self.seeds.start
                                           else mutate.mutate(rng, base, self.catalogue[p]))

    def pair(self, p: str, case: dict) -> tuple[sandbox.Outcome, sandbox.Outcome]:
        starts = self.catalogue[p].get("starts", {})
        restrict = bool(starts.get("shell") or starts.get("programs"))
        a = sandbox.run(case, self.a / p, timeout=RUN_TIMEOUT, restrict_path=restrict)
        b = sandbox.run(case, self.b / p, timeout=RUN_TIMEOUT, restrict_path=restrict)
        with self.lock:
            self.runs += 2
        return a, b

    def differs(self, p: str, case: dict) -> bool:
        a, b = self.pair(p, case)
        varies = self.catalogue[p].get("varies", [])
        return a.key(varies) != b.key(varies)

    def try_one(self, seed: int, p: str, index: int, case: dict) -> None:
        if p in self.found or self.stop:
            return
        with self.lock:
            self.inputs += 1
        varies = self.catalogue[p].get("varies", [])
        a, b = self.pair(p, case)
        if a.key(varies) == b.key(varies):
            return
        a2, _ = self.pair(p, case)
        if a2.key(varies) != a.key(varies) or a.timed_out or a.too_much:
            return  # build A does not give one answer here: nothing to judge by
        with self.lock:
            if p in self.found:
                return
            self.found.add(p)
        small = self.shrink(p, case)
        self.record(seed, index, p, small)

    # -- shrinking -------------------------------------------------------
    def shrink(self, p: str, case: dict) -> dict:
        budget = [SHRINK_RUNS]

        def still(c: dict) -> bool:
            if budget[0] <= 0:
                return False
            budget[0] -= 1
            return self.differs(p, c)
        case = dict(case)
        progress = True
        while progress and budget[0] > 0:
            progress = False
            args = case.get("args", [])
            for i in reversed(range(len(args))):
                c = dict(case, args=args[:i] + args[i + 1:])
                if still(c):
                    case, args, progress = c, c["args"], True
            if "argv0" in case:
                c = {k: v for k, v in case.items() if k != "argv0"}
                if still(c):
                    case, progress = c, True
            for k in list(case.get("env", {})):
                env = dict(case["env"])
                del env[k]
                c = dict(case, env=env)
                if still(c):
                    case, progress = c, True
            if "stdin" in case:
                data = corpus.to_bytes(case["stdin"])
                smaller = self.shrink_bytes(data, lambda d: still(dict(case, stdin=corpus.byte_form(d))))
                if smaller != data:
                    case, progress = dict(case, stdin=corpus.byte_form(smaller)), True
            for name, entry in list(case.get("files", {}).items()):
                if not mutate.plain_file(entry):
                    continue
                data = corpus.to_bytes(entry)

                def with_file(d: bytes, name=name) -> dict:
                    return dict(case, files={**case["files"], name: corpus.byte_form(d)})
                smaller = self.shrink_bytes(data, lambda d: still(with_file(d)))
                if smaller != data:
                    case, progress = with_file(smaller), True
            for i, a in enumerate(case.get("args", [])):
                data = corpus.to_bytes(a)
                if len(data) > 8:
                    def with_arg(d: bytes, i=i) -> dict:
                        new = list(case["args"])
                        new[i] = corpus.byte_form(d)
                        return dict(case, args=new)
                    smaller = self.shrink_bytes(data, lambda d: still(with_arg(d)))
                    if smaller != data:
                        case, progress = with_arg(smaller), True
        return case

    @staticmethod
    def shrink_bytes(data: bytes, still) -> bytes:
        """Drop chunks, halving their size, while the difference stays."""
        if not data:
            return data
        if still(b""):
            return b""
        # a short head or tail alone first: where a length or a remainder matters
        n = 1
        while n < len(data):
            for cand in (data[:n], data[-n:]):
                if still(cand):
                    return Hunt.shrink_bytes(cand, still) if len(cand) > 1 else cand
            n *= 4
        size = max(1, len(data) // 2)
        while size >= 1:
            i = 0
            changed = False
            while i < len(data):
                cand = data[:i] + data[i + size:]
                if cand != data and still(cand):
                    data, changed = cand, True
                else:
                    i += size
            if size == 1 and not changed:
                break
            size = size // 2 if size > 1 else (1 if changed else 0)
        return data

    # -- findings --------------------------------------------------------
    def expectation(self, p: str, case: dict) -> dict | None:
        a, b = self.pair(p, case)
        if a.timed_out or a.too_much:
            return None
        varies = set(self.catalogue[p].get("varies", []))
        exact = not varies

        def text(data: bytes):
            data = data.replace(a.work.encode(), b"${WORK}")
            if "pid" in varies and varies <= {"pid"}:
                return corpus.byte_form(re.sub(rb"\b%d\b" % a.pid, b"${PID}", data))
            return corpus.byte_form(data) if exact else {"any": True}
        out: dict = {}
        exact = exact or varies <= {"pid"}
        if case.get("merge"):
            out["output"] = text(a.stdout)
        else:
            if a.stdout and case.get("stdout_to", "pipe") in ("pipe", "file", "file_rw", "tty"):
                out["stdout"] = text(a.stdout)
            if a.stderr:
                out["stderr"] = text(a.stderr)
        if a.signal is not None:
            out["signal"] = a.signal
        elif a.status:
            out["status"] = a.status
        inputs = {k: corpus.to_bytes(v) for k, v in case.get("files", {}).items() if mutate.plain_file(v)}
        after: dict = {}
        for name, content in a.files.items():
            if inputs.get(name) != content and len(content) < sandbox.FILE_LIMIT and name not in case.get("files", {}):
                after[name] = text(content)
        for name in b.files:
            if name not in a.files:
                after[name] = None
        if after:
            out["files_after"] = after
        return out

    def record(self, seed: int, index: int, p: str, case: dict) -> None:
        exp = self.expectation(p, case)
        if exp is None:
            return
        a, b = self.pair(p, case)
        name = f"hunt_s{seed}_{index}"
        full = {"name": name, "program": p,
                "comment": f"clicorpus hunt, seed {seed}: build B gave {b.describe()[:160]}"}
        full.update(case)
        full.update(exp)
        full = {k: full[k] for k in KEY_ORDER if k in full}
        with self.lock:
            self.findings.append(full)
        corpus.progress(TOOL, f"[{self.elapsed():6.1f}s] {p}: differs on {name} "
                        f"(A: {a.describe()[:120]}; B: {b.describe()[:120]})")

    def write(self) -> list[str]:
        out = Path(self.args.output)
        out.mkdir(parents=True, exist_ok=True)
        by_family: dict[str, list[dict]] = {}
        for f in sorted(self.findings, key=lambda c: (c["program"], c["name"])):
            by_family.setdefault(self.catalogue[f["program"]]["family"], []).append(f)
        lines = []
        runner = corpus.runner_path()
        for family, cases in by_family.items():
            path = out / f"{family}.json"
            existing = []
            if path.is_file():
                try:
                    existing = json.loads(path.read_text())["cases"]
                except (ValueError, KeyError):
                    existing = []
            have = {(c.get("program"), c.get("name")) for c in existing}
            merged = existing + [c for c in cases if (c["program"], c["name"]) not in have]
            path.write_text('{"cases": [\n' + ",\n".join(json.dumps(c, ensure_ascii=False) for c in merged) + "\n]}\n")
            for c in cases:
                test = corpus.test_name(c)
                verdict = "not checked (no runner)"
                if runner.is_file():
                    show = subprocess.run([str(runner), "--cases", str(path), "--show", test], capture_output=True)
                    if show.returncode == 0:
                        (out / f"{test}.sh").write_bytes(show.stdout)
                    ra = self.runner_verdict(runner, path, self.a, c)
                    rb = self.runner_verdict(runner, path, self.b, c)
                    verdict = f"runner: A {ra}, B {rb}"
                lines.append(f"{test}: {path}, {verdict}")
        return lines

    @staticmethod
    def runner_verdict(runner: Path, cases: Path, bin_dir: Path, c: dict) -> str:
        r = subprocess.run([str(runner), "--cases", str(cases), "--bin", str(bin_dir), "--programs", c["program"],
                            f"--gtest_filter={corpus.test_name(c)}", "-j", "1"], capture_output=True)
        return {0: "passes", 1: "fails"}.get(r.returncode, f"cannot run it (status {r.returncode})")

    def run(self) -> int:
        budget, max_runs = self.args.budget, self.args.runs
        corpus.progress(TOOL, f"{len(self.programs)} programs, seeds {self.seeds.start}-{self.seeds.stop - 1}, "
                        f"{self.args.per_seed} inputs each a seed, -j {self.args.jobs}, budget {budget:.0f}s")
        last = 0.0
        with ThreadPoolExecutor(max_workers=self.args.jobs) as pool:
            pending = set()
            for item in self.work():
                if self.elapsed() > budget or (max_runs and self.runs >= max_runs):
                    self.stop = True
                    break
                if item[1] in self.found:
                    continue
                pending.add(pool.submit(self.try_one, *item))
                if len(pending) >= 4 * self.args.jobs:
                    done, pending = wait(pending, return_when=FIRST_COMPLETED)
                    for d in done:
                        d.result()
                if self.elapsed() - last >= 10:
                    last = self.elapsed()
                    corpus.progress(TOOL, f"[{last:6.1f}s] {self.inputs} inputs, {self.runs} runs "
                                    f"({self.runs / last:.0f}/s), {len(self.findings)} differences")
            for d in pending:
                d.result()
        t = self.elapsed()
        print(f"hunt: {self.inputs} inputs, {self.runs} runs in {t:.1f}s ({self.runs / max(t, 1e-9):.0f} runs/s), "
              f"{len(self.findings)} programs differ")
        if self.findings:
            for line in self.write():
                print("  " + line)
        return 1 if self.findings else 0


def main(argv: list[str]) -> int:
    p = corpus.ArgParser(prog="clicorpus hunt", description=__doc__.split("\n\n")[0])
    p.add_argument("--a", required=True, help="the folder of build A's programs (the reference)")
    p.add_argument("--b", required=True, help="the folder of build B's programs (under test)")
    p.add_argument("--programs", help="programs, families or globs, comma-separated (default: all)")
    p.add_argument("--seeds", default="0", help="seed or range FIRST-LAST (default 0)")
    p.add_argument("--per-seed", type=int, default=20, help="inputs per program and seed (default 20)")
    p.add_argument("-j", "--jobs", type=int, default=2, help="programs run at a time (default 2)")
    p.add_argument("--budget", type=float, default=300, help="seconds to hunt (default 300)")
    p.add_argument("--runs", type=int, default=0, help="stop after this many program runs (default: no limit)")
    p.add_argument("-o", "--output", default="hunt-findings", help="folder for the findings (default hunt-findings)")
    args = p.parse_args(argv)
    if args.jobs < 1 or args.per_seed < 1 or args.budget <= 0 or args.runs < 0:
        return corpus.fail(TOOL, "-j, --per-seed and --budget must be positive")
    try:
        out = Path(args.output)
        if out.exists() and not out.is_dir():
            raise BadInput(f"{out}: exists and is not a folder")
        return Hunt(args).run()
    except BadInput as e:
        return corpus.fail(TOOL, str(e))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
