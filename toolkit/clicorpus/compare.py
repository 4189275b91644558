#!/usr/bin/python3
"""Compares result sets of toolkit/clicorpus/measure.py: per program and metric each
set's value, the difference and the ratio to the first set; geometric means
per metric, overall and per family.

  toolkit/clicorpus/compare.py BASE.json OTHER.json [MORE.json ...] [options]
  toolkit/clicorpus/compare.py A.json B.json -o cmp.txt -o cmp.md -o cmp.csv -o cmp.html   every format at once

Exit status: 0; 1 when a later set fails a case that the first passes (each
named on standard error); 2 for bad input (one line naming the file).
"""
import argparse
import base64
import csv
import html
import io
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "toolkit"))
from clicorpus import context, outputs as outputs_mod, results  # noqa: E402

SCHEMA = results.SCHEMA


class BadInput(Exception):
    pass


def link_of(result):
    """The link flags of a set's build, for its line in the summary."""
    link = result["build"].get("link_flags")
    return f"; link {link}" if link else ""


def median_of(x):
    return x["median"] if isinstance(x, dict) and x.get("median") is not None else None


def min_of(x):
    return x["min"] if isinstance(x, dict) and x.get("min") is not None else None


def cpu(run):
    u, s = run.get("user"), run.get("sys")
    if not u or not s or u.get("median") is None or s.get("median") is None:
        return None
    return {"median": u["median"] + s["median"], "min": u["min"] + s["min"]}


def default_workload(p):
    """The workload at its default size (the catalogue's first): the one
    marked so, or the only one; sets that ran several sizes without saying
    which is the default give none."""
    ws = p.get("workload") or []
    for w in ws:
        if w.get("default"):
            return w
    return ws[0] if len(ws) == 1 and "default" not in ws[0] else {}


def instr(run, part):
    i = run.get("instructions")
    return i.get(part) if i else None


def compile_cpu(p):
    c = p.get("compile")
    if not c or c.get("user") is None or c.get("sys") is None:
        return None
    return c["user"] + c["sys"]


def compile_wall(p):
    c = p.get("compile")
    return c.get("wall") if c else None


def compile_kind(sets):
    """Which compile time the sets share: CPU when every set has it (the
    compile-timer's log), else wall (Ninja's log has only that), else none."""
    def has(s, f):
        return any(f(p) is not None for p in s["programs"].values())
    if all(has(s, compile_cpu) for s in sets):
        return "cpu", None
    if all(has(s, compile_wall) for s in sets):
        lacking = [label_of(s, i) for i, s in enumerate(sets) if not has(s, compile_cpu)]
        return "wall", (f"compile: wall times compared, since {', '.join(lacking)} "
                        "has no CPU times (Ninja's log); give every build the compile-timer to compare CPU time")
    return None, "compile: not comparable, some set has no compile times"


# name -> (what it is, unit, value of a program, spread of a program or None
# for a metric without run-to-run noise)
METRICS = {
    "text": (".text size", "B", lambda p: p["static"]["text"], None),
    "rodata": (".rodata size", "B", lambda p: p["static"]["rodata"], None),
    "data": (".data size", "B", lambda p: p["static"]["data"], None),
    "bss": (".bss size", "B", lambda p: p["static"]["bss"], None),
    "code": ("executable sections", "B", lambda p: p["static"]["code"], None),
    "file": ("file size", "B", lambda p: p["static"]["file"], None),
    "imports": ("C library functions imported", "", lambda p: p["static"]["imports"], None),
    "compile": ("compile time (CPU when every set has it, else wall)", "s", compile_cpu, None),
    "ir": ("instructions, typical case", "", lambda p: instr(p["typical"], "total"), None),
    "ir_own": ("instructions in own code, typical case", "", lambda p: instr(p["typical"], "own"), None),
    "wall": ("wall time, typical case (median)", "s", lambda p: median_of(p["typical"].get("wall")),
             lambda p: p["typical"].get("wall")),
    "cpu": ("CPU time, typical case (median)", "s", lambda p: median_of(cpu(p["typical"])),
            lambda p: cpu(p["typical"])),
    "maxrss": ("peak resident memory, typical case", "kB", lambda p: median_of(p["typical"].get("maxrss_kb")),
               lambda p: p["typical"].get("maxrss_kb")),
    "wl_ir": ("instructions, workload at its default size", "", lambda p: instr(default_workload(p), "total"), None),
    "wl_ir_own": ("instructions in own code, workload at its default size", "", lambda p: instr(default_workload(p), "own"), None),
    "wl_wall": ("wall time, workload at its default size (median)", "s", lambda p: median_of(default_workload(p).get("wall")),
                lambda p: default_workload(p).get("wall")),
    "wl_cpu": ("CPU time, workload at its default size (median)", "s", lambda p: median_of(cpu(default_workload(p))),
               lambda p: cpu(default_workload(p))),
}
HEADLINE = ["text", "ir_own"]
# Metrics whose value varies from run to run: a change counts as beyond
# noise only against the noise measured between the two sets.
TIMED = {"wall", "cpu", "maxrss", "wl_wall", "wl_cpu"}
NOISE_CONFIDENCE = 0.95
NOISE_MIN_PROGRAMS = 5
# Two sets measured at once (measure --interleave) pair their timed rounds:
# a change is judged from the program's own rounds, at this false discovery
# rate over the programs of a metric, given at least this many pairs.
FALSE_DISCOVERY = 0.05
MIN_ROUNDS = 3


def rounds_of(spread):
    r = spread.get("rounds") if isinstance(spread, dict) else None
    return r if isinstance(r, list) else None


def cpu_rounds(run):
    u, s = rounds_of(run.get("user")), rounds_of(run.get("sys"))
    if u is None or s is None or len(u) != len(s):
        return None
    return [a + b if isinstance(a, (int, float)) and isinstance(b, (int, float)) else None for a, b in zip(u, s)]


# The timed metrics whose value has its rounds: each round's value, in order.
ROUNDS = {
    "wall": lambda p: rounds_of(p["typical"].get("wall")),
    "cpu": lambda p: cpu_rounds(p["typical"]),
    "wl_wall": lambda p: rounds_of(default_workload(p).get("wall")),
    "wl_cpu": lambda p: cpu_rounds(default_workload(p)),
}


def load(path):
    try:
        doc = results.load(path, "this compare")
    except results.BadSet as e:
        raise BadInput(str(e))
    if not doc["programs"]:
        raise BadInput(f"{path}: no programs")
    doc["path"] = path
    return doc


def value(metric, p, compile_of=compile_cpu):
    try:
        v = compile_of(p) if metric == "compile" else METRICS[metric][2](p)
    except (KeyError, TypeError, IndexError):
        return None
    return v if isinstance(v, (int, float)) else None


def noise_bound(pairs):
    """The noise between two sets for one timed metric, from programs whose
    code is the same in both (their ratios are what noise looks like between
    these two runs): the NOISE_CONFIDENCE quantile of |log ratio|, and how
    many programs it rests on; None when fewer than NOISE_MIN_PROGRAMS."""
    logs = sorted(abs(math.log(b / a)) for a, b in pairs if a and b and a > 0 and b > 0)
    if len(logs) < NOISE_MIN_PROGRAMS:
        return None, len(logs)
    k = min(len(logs) - 1, math.ceil(NOISE_CONFIDENCE * len(logs)) - 1)
    return logs[k], len(logs)


def interleaved(a, b):
    """Whether two sets were measured at once, their rounds taking turns."""
    token = (a["build"].get("interleaved") or {}).get("token")
    return bool(token) and token == (b["build"].get("interleaved") or {}).get("token")


def paired_logs(a, b):
    """log(b_r / a_r) over the rounds r where both have a positive value;
    None with fewer than MIN_ROUNDS of them or rounds that do not pair."""
    if a is None or b is None or len(a) != len(b):
        return None
    num = lambda x: isinstance(x, (int, float)) and not isinstance(x, bool) and x > 0
    d = [math.log(y / x) for x, y in zip(a, b) if num(x) and num(y)]
    return d if len(d) >= MIN_ROUNDS else None


def incomplete_beta(a, b, x):
    """The regularised incomplete beta function I_x(a, b), by its continued
    fraction (modified Lentz), on the side where it converges fast."""
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x))
    if x > (a + 1) / (a + b + 2):
        return 1.0 - incomplete_beta(b, a, 1.0 - x)
    tiny = 1e-300
    c, d = 1.0, 1.0 - (a + b) * x / (a + 1)
    d = 1.0 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 500):
        for num in (m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                    -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))):
            d = 1.0 + num * d
            d = 1.0 / (d if abs(d) > tiny else tiny)
            c = 1.0 + num / c
            c = c if abs(c) > tiny else tiny
            h *= c * d
        if abs(c * d - 1.0) < 1e-15:
            break
    return front * h / a


def t_two_sided(t, df):
    """P(|T| >= |t|) for Student's t with df degrees of freedom."""
    return incomplete_beta(df / 2.0, 0.5, df / (df + t * t))


def paired_t(d):
    """The two-sided p-value of a paired t-test on the differences d (mean
    0 or not); differences all alike give 1 when zero, else 0."""
    n = len(d)
    mean = sum(d) / n
    var = sum((x - mean) ** 2 for x in d) / (n - 1)
    if var <= 0:
        return 1.0 if mean == 0 else 0.0
    return t_two_sided(mean / math.sqrt(var / n), n - 1)


def benjamini_hochberg(pvalues, q=FALSE_DISCOVERY):
    """The keys of {key: p} whose hypotheses Benjamini and Hochberg's
    procedure rejects at false discovery rate q: the k smallest p, for the
    largest k with p_(k) <= k q / m."""
    ranked = sorted(pvalues.items(), key=lambda kv: kv[1])
    m = len(ranked)
    k = max((i for i, (_, p) in enumerate(ranked, 1) if p <= i * q / m), default=0)
    return {key for key, _ in ranked[:k]}


def paired_decisions(metric, base, other, programs):
    """For two interleaved sets: (programs whose change is beyond noise,
    how many were tested, (of the programs with the same code, how many the
    same test would call beyond noise, how many it tested)). Programs whose
    code differs are tested, each on its paired rounds, and decided
    together; those with the same code never count, and are decided apart."""
    found = ({}, {})
    for p in programs:
        d = paired_logs(ROUNDS[metric](base[p]), ROUNDS[metric](other[p]))
        if d is not None:
            same = other[p]["static"]["hash"] == base[p]["static"]["hash"]
            found[same][p] = paired_t(d)
    changed, same = found
    return benjamini_hochberg(changed), len(changed), (len(benjamini_hochberg(same)), len(same))


def geomean(ratios):
    r = [x for x in ratios if x and x > 0]
    if not r:
        return None
    return math.exp(sum(math.log(x) for x in r) / len(r))


def passes(p):
    """{case: verdict} of a program in one set: every case when the set ran
    them all, else its typical run."""
    c = p.get("cases")
    if c:
        return {name: v for v in ("passed", "failed", "skipped") for name in c.get(v, [])}
    v = p["typical"].get("verdict")
    return {p["typical"]["case"]: v} if v else {}


def compare(sets, args):
    names = [list(s["programs"]) for s in sets]
    first = set(names[0])
    for s, n in zip(sets[1:], names[1:]):
        if set(n) != first and not args.common:
            only_first, only_here = sorted(first - set(n)), sorted(set(n) - first)
            what = (f"lacks {len(only_first)} programs of {sets[0]['path']} ({', '.join(only_first[:3])}"
                    f"{' ...' if len(only_first) > 3 else ''})" if only_first else
                    f"has {len(only_here)} programs that {sets[0]['path']} lacks ({', '.join(only_here[:3])})")
            raise BadInput(f"{s['path']}: {what}; give --common to compare the programs both hold")
    programs = sorted(set.intersection(*(set(n) for n in names)))
    if not programs:
        raise BadInput(f"{sets[1]['path']}: no program in common with {sets[0]['path']}")
    base = sets[0]["programs"]
    known_families = {base[p]["family"] for p in programs}
    for f in args.family or []:
        if f not in known_families:
            raise BadInput(f"--family {f}: no such family in {sets[0]['path']} "
                           f"(one of {', '.join(sorted(known_families))})")
    known_labels = {l for p in programs for l in (base[p].get("labels") or [base[p]["family"]])}
    for lab in args.label or []:
        if lab not in known_labels:
            raise BadInput(f"--label {lab}: no program of {sets[0]['path']} has this label")
    kind, kind_note = compile_kind(sets)
    compile_of = compile_cpu if kind == "cpu" else compile_wall if kind == "wall" else (lambda p: None)
    same_code = [[p for p in programs if s["programs"][p]["static"]["hash"] == base[p]["static"]["hash"]]
                 for s in sets[1:]]
    # The noise between the first set and each later one, per timed metric,
    # from the programs (all of them, before any filter) whose code is the same.
    bounds = {m: [noise_bound([(value(m, base[p]), value(m, s["programs"][p])) for p in same])
                  for s, same in zip(sets[1:], same_code)] for m in TIMED}
    # Between sets measured at once, the timed metrics with rounds are
    # judged from them instead (over the same programs, before any filter).
    paired = {m: [paired_decisions(m, base, s["programs"], programs) if interleaved(sets[0], s) else None
                  for s in sets[1:]] for m in ROUNDS}
    if args.family:
        programs = [p for p in programs if base[p]["family"] in args.family]
    if args.label:
        programs = [p for p in programs if any(l in (base[p].get("labels") or [base[p]["family"]])
                                               for l in args.label)]
    if args.changed:
        programs = [p for p in programs
                    if any(s["programs"][p]["static"]["hash"] != base[p]["static"]["hash"] for s in sets[1:])]

    metrics = args.metric or list(METRICS)
    rows = []
    for m in metrics:
        for p in programs:
            vals = [value(m, s["programs"][p], compile_of) for s in sets]
            if all(v is None for v in vals):
                continue
            ratios, diffs, beyond = [], [], []
            for i, v in enumerate(vals[1:]):
                a = vals[0]
                r = v / a if v is not None and a not in (None, 0) else (1.0 if v == a == 0 else None)
                ratios.append(r)
                diffs.append(v - a if v is not None and a is not None else None)
                if r is None or m == "compile":
                    # A compile is timed once: no noise estimate, never beyond it.
                    beyond.append(False)
                elif m in ROUNDS and paired[m][i] is not None:
                    beyond.append(p in paired[m][i][0])
                elif r == 1.0:
                    beyond.append(False)
                elif m in TIMED:
                    bound = bounds[m][i][0]
                    same = sets[i + 1]["programs"][p]["static"]["hash"] == base[p]["static"]["hash"]
                    beyond.append(bound is not None and not same and r > 0 and abs(math.log(r)) > bound)
                else:
                    beyond.append(True)  # sizes and instruction counts are exact
            rows.append({"program": p, "family": base[p]["family"], "metric": m, "values": vals,
                         "diffs": diffs, "ratios": ratios, "beyond": beyond})

    # Geometric means over the programs in view (before the row filters).
    geo, fam_geo, counted = {}, {}, {}
    families = sorted({base[p]["family"] for p in programs})
    for m in metrics:
        mine = [r for r in rows if r["metric"] == m]
        geo[m] = [geomean(r["ratios"][i] for r in mine) for i in range(len(sets) - 1)]
        counted[m] = [sum(1 for r in mine if r["ratios"][i] and r["ratios"][i] > 0) for i in range(len(sets) - 1)]
        changed = [sum(1 for r in mine if r["ratios"][i] is not None and r["ratios"][i] != 1.0)
                   for i in range(len(sets) - 1)]
        counted[m] = list(zip(counted[m], changed))
        for f in families:
            fam_geo[(m, f)] = [geomean(r["ratios"][i] for r in mine if r["family"] == f)
                               for i in range(len(sets) - 1)]

    def keep(r):
        if args.threshold is not None and not any(
                x is not None and abs(x - 1) * 100 >= args.threshold for x in r["ratios"]):
            return False
        if args.beyond_noise and not any(r["beyond"]):
            return False
        return True
    shown = [r for r in rows if keep(r)]
    if args.sort == "change":
        shown.sort(key=lambda r: -max((abs(math.log(x)) for x in r["ratios"] if x and x > 0), default=0))

    code_differs = [[p for p in programs if s["programs"][p]["static"]["hash"] != base[p]["static"]["hash"]]
                    for s in sets[1:]]
    regressions = []
    for i, s in enumerate(sets[1:]):
        for p in programs:
            before, after = passes(base[p]), passes(s["programs"][p])
            for case, v in sorted(before.items()):
                if v == "passed" and after.get(case) == "failed":
                    regressions.append((label_of(s, i + 1), p, case))
    failed = [[(p, c) for p in programs for c, v in sorted(passes(s["programs"][p]).items()) if v == "failed"]
              for s in sets]
    notes = [kind_note] if kind_note and "compile" in metrics else []
    for m in metrics:
        if m not in TIMED or not any(r["metric"] == m for r in rows):
            continue
        for i, s in enumerate(sets[1:]):
            if m in ROUNDS and paired[m][i] is not None:
                rejected, n, (same_rejected, same_n) = paired[m][i]
                notes.append(f"{m}, {label_of(s, i + 1)}: paired rounds of an interleaved run, {n} programs tested, "
                             f"{len(rejected)} beyond noise at {FALSE_DISCOVERY * 100:g} % false discovery" +
                             (f"; the same test finds {same_rejected} of {same_n} programs with the same code "
                              "beyond it" if same_n else ""))
                continue
            bound, n = bounds[m][i]
            notes.append(f"{m}, {label_of(s, i + 1)}: " + (
                f"noise between the sets ±{(math.exp(bound) - 1) * 100:.1f} % ({NOISE_CONFIDENCE:.0%} of "
                f"{n} programs with the same code in both); a change beyond it counts"
                if bound is not None else
                f"no noise estimate ({n} programs with the same code and a value, fewer than "
                f"{NOISE_MIN_PROGRAMS}): no change counts as beyond noise"))
    if "compile" in metrics:
        notes.append("compile: timed once per build, so no change counts as beyond noise")
    growth = []
    for p in programs:
        cells = []
        for s in sets:
            q = s["programs"][p]
            sizes = [w["size"] for w in q.get("workload") or []]
            cells.append((sizes, q.get("growth"), q.get("growth_total"), q.get("growth_cpu")))
        if any(len(c[0]) >= 2 for c in cells):
            growth.append((p, cells))
    return {"sets": sets, "programs": programs, "metrics": metrics, "rows": rows, "shown": shown, "geo": geo,
            "fam_geo": fam_geo, "families": families, "counted": counted, "code_differs": code_differs,
            "regressions": regressions, "failed": failed, "notes": notes, "growth": growth,
            "compile_kind": kind}


def label_of(s, i):
    return s.get("_label") or s["build"].get("label") or f"set{i + 1}"


def fmt(v, unit=""):
    if v is None:
        return "-"
    if isinstance(v, float) and not v.is_integer() or unit == "s":
        a = abs(v)
        return f"{v:.3g}" if a >= 100 or a == 0 else f"{v:.4g}" if a >= 0.001 else f"{v:.2e}"
    return f"{int(v):,}".replace(",", " ")


def fmt_ratio(r):
    return "-" if r is None else f"{r:.3f}"


# ---- the tables, as lists of rows, shared by every format

def tables(res, args):
    labels = [label_of(s, i) for i, s in enumerate(res["sets"])]
    later = labels[1:]
    out = []
    head = [f"{labels[0]} = {b['build'].get('compiler_version') or b['build'].get('comment') or '?'} {b['build'].get('flags') or ''}{link_of(b)}".strip()
            for b in res["sets"][:1]]
    for lab, b in zip(later, res["sets"][1:]):
        head.append(f"{lab} = {b['build'].get('compiler_version') or b['build'].get('comment') or '?'} {b['build'].get('flags') or ''}{link_of(b)}".strip())
    lines = []
    for i, lab in enumerate(later):
        lines.append(f"{lab} vs {labels[0]}: code differs in {len(res['code_differs'][i])} of "
                     f"{len(res['programs'])} programs; " +
                     "".join(f"geomean {m} {fmt_ratio(res['geo'][m][i])}; " for m in HEADLINE if m in res["geo"]) +
                     f"failed cases {len(res['failed'][i + 1])} (first set {len(res['failed'][0])})")
    out.append(("Summary", None, lines + head + res["notes"]))
    cols = ["metric", "what"] + [f"geomean {l}/{labels[0]}" for l in later] + [f"programs (differ) {l}" for l in later]
    body = []
    for m in res["metrics"]:
        body.append([m, METRICS[m][0]] + [fmt_ratio(g) for g in res["geo"][m]] +
                    [f"{n} ({c})" for n, c in res["counted"][m]])
    out.append(("Geometric means of the ratios", cols, body))
    fam_metrics = [m for m in res["metrics"] if m in ("text", "ir_own", "wl_ir_own", "compile", "cpu")]
    if fam_metrics and len(res["families"]) > 1:
        cols = ["family"] + [f"{m} {l}" for m in fam_metrics for l in later]
        body = [[f] + [fmt_ratio(res["fam_geo"][(m, f)][i]) for m in fam_metrics for i in range(len(later))]
                for f in res["families"]]
        out.append(("Geometric means per family", cols, body))
    detail = res["shown"] if args.all else [r for r in res["shown"]
                                            if any(x is not None and x != 1.0 for x in r["ratios"])]
    cols = ["program", "metric", labels[0]]
    for l in later:
        cols += [l, "diff", "ratio"]
    body = []
    for r in detail:
        unit = METRICS[r["metric"]][1]
        row = [r["program"], r["metric"], fmt(r["values"][0], unit)]
        for v, d, x, b in zip(r["values"][1:], r["diffs"], r["ratios"], r["beyond"]):
            row += [fmt(v, unit), fmt(d, unit), fmt_ratio(x) + ("" if b or x in (None, 1.0) else " ~")]
        body.append(row)
    title = "Per program" + ("" if args.all else " (values that differ; --all for every one)")
    out.append((title, cols, body))
    if res["growth"]:
        cols = ["program", "sizes"] + [f"{k} {l}" for l in labels for k in ("own", "total", "cpu")]
        body = []
        for p, cells in res["growth"]:
            sizes = sorted({x for c in cells for x in c[0]})
            row = [p, ",".join(str(x) for x in sizes)]
            for _, *ks in cells:
                row += [("-" if k is None else f"{k:.2f}" + (" !" if k > 1.15 else "")) for k in ks]
            body.append(row)
        out.append(("Growth with the input: k in cost ~ size^k (! above linear)", cols, body))
    if res["regressions"]:
        out.append(("Cases the first set passes and a later one fails", ["set", "program", "case"],
                    [list(r) for r in res["regressions"]]))
    return out


def text_table(cols, body):
    widths = [max(len(str(x)) for x in col) for col in zip(cols, *body)]
    numeric = [all(str(r[i]).replace(".", "").replace(" ", "").replace("-", "").replace("~", "").replace("e", "")
                   .replace("(", "").replace(")", "").isdigit() or r[i] == "-" for r in body) and i > 0
               for i in range(len(cols))]
    line = lambda r: "  ".join(str(x).rjust(w) if n else str(x).ljust(w) for x, w, n in zip(r, widths, numeric))
    return [line(cols), "  ".join("-" * w for w in widths)] + [line(r) for r in body]


def render_text(res, args):
    out = []
    for title, cols, body in tables(res, args):
        out.append(f"== {title}")
        out += body if cols is None else (text_table(cols, body) if body else ["(none)"])
        out.append("")
    return "\n".join(out)


def md_escape(x):
    return str(x).replace("|", "\\|")


def render_markdown(res, args):
    out = []
    for title, cols, body in tables(res, args):
        out.append(f"### {title}\n")
        if cols is None:
            out += [f"- {md_escape(l)}" for l in body]
        elif body:
            out.append("| " + " | ".join(md_escape(c) for c in cols) + " |")
            out.append("|" + "---|" * len(cols))
            out += ["| " + " | ".join(md_escape(x) for x in r) + " |" for r in body]
        else:
            out.append("(none)")
        out.append("")
    return "\n".join(out)


def render_csv(res, args):
    labels = [label_of(s, i) for i, s in enumerate(res["sets"])]
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    head = ["program", "family", "metric", labels[0]]
    for l in labels[1:]:
        head += [l, f"diff {l}", f"ratio {l}", f"beyond noise {l}"]
    w.writerow(head)
    for r in res["shown"]:
        row = [r["program"], r["family"], r["metric"], "" if r["values"][0] is None else r["values"][0]]
        for v, d, x, b in zip(r["values"][1:], r["diffs"], r["ratios"], r["beyond"]):
            row += ["" if v is None else v, "" if d is None else d, "" if x is None else f"{x:.6g}", int(b)]
        w.writerow(row)
    return buf.getvalue()


def plots(res):
    # The figure and the Agg canvas alone: pyplot's state machine and its
    # choice of backend cost start-up time and are not needed for files.
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.patches import Patch
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter
    plain = FuncFormatter(lambda x, _: f"{x:.3g}")
    labels = [label_of(s, i) for i, s in enumerate(res["sets"])]
    later = labels[1:]
    images = []

    def figure(size, columns, names, fontsize):
        # Margins from the longest name at the left rather than from a
        # layout engine, which measures every text of the figure first.
        w, h = size
        left = 0.25 + 0.62 * fontsize / 72 * max((len(n) for n in names), default=0)
        fig = Figure(figsize=(w + left, h), dpi=80)
        FigureCanvasAgg(fig)
        fig.subplots_adjust(left=left / (w + left), right=1 - 0.2 / (w + left), bottom=0.75 / h, top=1 - 0.35 / h,
                            wspace=0.08)
        return fig, fig.subplots(1, columns, squeeze=False)

    def png(fig):
        b = io.BytesIO()
        fig.savefig(b, format="png", dpi=80)
        return base64.b64encode(b.getvalue()).decode()

    def ratio_axis(ax, lo, hi):
        # Every panel on one log scale around 1, wide enough that a change
        # of a few per cent looks like one; ticks at round ratios.
        ax.set_xscale("log")
        ax.set_xlim(lo, hi)
        for choice in ((0.98, 0.99, 1.0, 1.01, 1.02), (0.9, 0.95, 1.0, 1.05, 1.1), (0.8, 0.9, 1.0, 1.1, 1.25),
                       (0.5, 0.67, 0.8, 1.0, 1.25, 1.5, 2), (0.25, 0.5, 1.0, 2, 4), (0.1, 0.25, 0.5, 1.0, 2, 4, 10)):
            ticks = [t for t in choice if lo <= t <= hi]
            if max(abs(math.log(t)) for t in ticks) >= 0.45 * math.log(hi):
                break
        ax.xaxis.set_major_locator(FixedLocator(ticks))
        ax.xaxis.set_major_formatter(plain)
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.axvline(1, color="black", linewidth=0.8)

    def limits(xs):
        span = max([abs(math.log(x)) for x in xs if x and x > 0] + [math.log(1.1)]) * 1.35
        return math.exp(-span), math.exp(span)

    colours = ["tab:blue", "tab:orange", "tab:purple", "tab:brown", "tab:olive", "tab:cyan"]
    fam_metrics = [m for m in ("text", "ir_own", "wl_ir_own", "cpu") if m in res["metrics"]
                   and any(g is not None for f in res["families"] for g in res["fam_geo"][(m, f)])]
    if fam_metrics and res["families"]:
        fig, axes = figure((3.6 * len(fam_metrics), 0.32 * len(res["families"]) + 1.2), len(fam_metrics),
                           res["families"], 8)
        lo, hi = limits([g for m in fam_metrics for f in res["families"] for g in res["fam_geo"][(m, f)]])
        n = len(later)
        h = 0.8 / n
        for ax, m in zip(axes[0], fam_metrics):
            for i, l in enumerate(later):
                for k, f in enumerate(res["families"]):
                    x = res["fam_geo"][(m, f)][i]
                    y = k + i * h
                    if x is None:  # no value: no bar, and said so
                        ax.text(1, y, " n/a", va="center", fontsize=6, color="grey")
                        continue
                    ax.barh([y], [x - 1], height=h, left=1, color=colours[i % len(colours)],
                            label=l if k == 0 else None)
                    ax.text(x, y, f" {x:.3f} " if x >= 1 else f" {x:.3f} ", va="center",
                            ha="left" if x >= 1 else "right", fontsize=6)
            ratio_axis(ax, lo, hi)
            ax.set_yticks([k + 0.4 - h / 2 for k in range(len(res["families"]))])
            ax.set_yticklabels(res["families"] if ax is axes[0][0] else [])
            ax.set_ylim(len(res["families"]) - 0.2, -0.6)
            ax.set_title(f"{m}: geomean ratio to {labels[0]}", fontsize=9)
            ax.tick_params(labelsize=7)
        fig.legend(*axes[0][0].get_legend_handles_labels(), loc="lower center", ncol=max(1, n), fontsize=8,
                   frameon=False)
        images.append(("Per family", png(fig)))
    primary = next((m for m in ("ir_own", "text") if m in res["metrics"]), res["metrics"][0])
    rows = [r for r in res["shown"] if r["metric"] == primary and r["ratios"][-1] and r["ratios"][-1] != 1.0]
    rows.sort(key=lambda r: -abs(math.log(r["ratios"][-1])))
    rows = rows[:30]
    if rows:
        rows.reverse()
        fig, axes = figure((7, 0.22 * len(rows) + 1.2), 1, [r["program"] for r in rows], 7)
        ax = axes[0][0]
        xs = [r["ratios"][-1] for r in rows]
        ax.barh(range(len(rows)), [x - 1 for x in xs], left=1,
                color=["tab:red" if x > 1 else "tab:green" for x in xs])
        for k, x in enumerate(xs):
            ax.text(x, k, f" {x:.3f} ", va="center", ha="left" if x > 1 else "right", fontsize=6)
        ratio_axis(ax, *limits(xs))
        ax.set_yticks(range(len(rows)))
        ax.set_yticklabels([r["program"] for r in rows], fontsize=7)
        ax.set_ylim(-0.6, len(rows) - 0.4)
        ax.set_title(f"Largest changes of {primary}: {later[-1]} / {labels[0]}", fontsize=9)
        ax.tick_params(which="both", labelsize=8)
        fig.legend(handles=[Patch(color="tab:red", label=f"more in {later[-1]}"),
                            Patch(color="tab:green", label=f"less in {later[-1]}")],
                   loc="lower center", ncol=2, fontsize=8, frameon=False)
        images.append((f"Largest changes ({primary})", png(fig)))
    return images


def render_html(res, args):
    labels = [label_of(s, i) for i, s in enumerate(res["sets"])]
    out = ["<!DOCTYPE html>", "<html><head><meta charset='utf-8'>",
           f"<title>clicorpus: {html.escape(' vs '.join(labels))}</title>",
           "<style>body{font-family:sans-serif;margin:1.5em;font-size:14px}"
           "table{border-collapse:collapse;margin-bottom:1.5em}"
           "td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}td:first-child,th:first-child{text-align:left}"
           "th{background:#eee}.up{color:#b00}.down{color:#070}img{margin:0.5em 1em 1em 0;vertical-align:top}"
           "</style></head><body>",
           f"<h1>{html.escape(' vs '.join(labels))}</h1>"]
    for title, img in plots(res):
        out.append(f"<img alt='{html.escape(title)}' src='data:image/png;base64,{img}'>")
    for title, cols, body in tables(res, args):
        out.append(f"<h2>{html.escape(title)}</h2>")
        if cols is None:
            out.append("<ul>" + "".join(f"<li>{html.escape(l)}</li>" for l in body) + "</ul>")
            continue
        out.append("<table><tr>" + "".join(f"<th>{html.escape(c)}</th>" for c in cols) + "</tr>")
        for r in body:
            cells = []
            for c, x in zip(cols, r):
                cls = ""
                if c == "ratio" or c.startswith("geomean") or c.split(" ")[0] in METRICS:
                    try:
                        v = float(str(x).split()[0])
                        cls = " class='up'" if v > 1 else " class='down'" if v < 1 else ""
                    except ValueError:
                        pass
                cells.append(f"<td{cls}>{html.escape(str(x))}</td>")
            out.append("<tr>" + "".join(cells) + "</tr>")
        out.append("</table>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message + " (--help for the options)")


def parse_args(argv):
    ap = Parser(description=__doc__.split("\n\n")[0])
    ap.add_argument("sets", nargs="+", metavar="RESULTS.json")
    ap.add_argument("--format", action="append", choices=list(FORMATS),
                    help="the output's format (default: from the -o file's ending, else text); "
                    "with several -o, one --format each or none")
    ap.add_argument("-o", "--output", action="append",
                    help="write here (default: standard output); repeat it to write several formats at once")
    ap.add_argument("--metric", action="append", help=f"one of {', '.join(METRICS)} (repeat or comma-separate)")
    ap.add_argument("--changed", action="store_true", help="only programs whose code hash differs")
    ap.add_argument("--threshold", type=float, metavar="PCT", help="only values that differ by PCT %% or more")
    ap.add_argument("--beyond-noise", action="store_true",
                    help="only differences beyond the noise between the sets: for timed values, the bound that "
                    "programs of the same code show, or the paired rounds of sets measured at once")
    ap.add_argument("--family", action="append", help="only this family (repeatable)")
    ap.add_argument("--label", action="append", help="only programs with this CTest label (repeatable)")
    ap.add_argument("--sort", choices=["name", "change"], default="name")
    ap.add_argument("--common", action="store_true", help="compare only the programs every set holds")
    ap.add_argument("--all", action="store_true", help="list every value, not only those that differ")
    args = ap.parse_args(argv)
    if len(args.sets) < 2:
        raise BadInput("give two or more result sets")
    outputs = args.output or [None]
    if args.format and len(args.format) != len(outputs):
        raise BadInput(f"{len(args.format)} --format for {len(outputs)} outputs: give one for each -o, or none")
    # (path or None for standard output, format) pairs
    args.outputs = list(zip(outputs, args.format or [format_of(o) for o in outputs]))
    for path, _ in args.outputs:
        if path is not None:
            try:  # before any set is read: a bad output fails at once
                outputs_mod.check(path, None if args.format else set(ENDINGS))
            except outputs_mod.OutputError as e:
                raise BadInput(str(e) + (" (or give --format)" if "unknown ending" in str(e) else ""))
    args.family = [f for x in args.family or [] for f in x.split(",") if f] or None
    args.label = [f for x in args.label or [] for f in x.split(",") if f] or None
    if args.metric:
        args.metric = [m for x in args.metric for m in x.split(",") if m]
        for m in args.metric:
            if m not in METRICS:
                raise BadInput(f"--metric {m}: no such metric (one of {', '.join(METRICS)})")
    return args


FORMATS = {"text": "render_text", "markdown": "render_markdown", "csv": "render_csv", "html": "render_html"}
ENDINGS = {".md": "markdown", ".markdown": "markdown", ".csv": "csv", ".html": "html", ".htm": "html",
           ".txt": "text", ".text": "text"}


def format_of(path):
    """The format a file's ending names; a device or FIFO (such as
    /dev/stdout) without a known ending gets text."""
    if not path:
        return "text"
    return ENDINGS.get(os.path.splitext(path)[1].lower(), "text")


def write_all(outs):
    """Writes every (path, text) or none (see clicorpus.outputs)."""
    try:
        outputs_mod.write_all([(p, t) for p, t in outs if p is not None], prefix=".compare-")
    except outputs_mod.OutputError as e:
        raise BadInput(str(e))
    for path, text in outs:
        if path is None:
            sys.stdout.write(text)


def main(argv):
    try:
        args = parse_args(argv)
        sets = [load(p) for p in args.sets]
        seen = {}
        for i, s in enumerate(sets):  # two sets of one label are told apart by their file
            lab = s["build"].get("label") or f"set{i + 1}"
            s["_label"] = lab if lab not in seen else f"{lab} ({os.path.basename(s['path'])})"
            seen[lab] = True
        res = compare(sets, args)
        write_all([(path, globals()[FORMATS[f]](res, args)) for path, f in args.outputs])
    except (BadInput, context.Unreadable) as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    for lab, p, c in res["regressions"]:
        print(f"compare: {lab} fails {p} / {c}, which {label_of(sets[0], 0)} passes", file=sys.stderr)
    return 1 if res["regressions"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
