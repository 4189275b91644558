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
import json
import math
import os
import sys
import tempfile

SCHEMA = "clicorpus-results/1"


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
    w = p.get("workload") or []
    return w[0] if w else {}


def instr(run, part):
    i = run.get("instructions")
    return i.get(part) if i else None


def compile_cpu(p):
    c = p.get("compile")
    if not c:
        return None
    if c.get("user") is not None and c.get("sys") is not None:
        return c["user"] + c["sys"]
    return c.get("wall")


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
    "compile": ("compile CPU time (wall from Ninja's log)", "s", compile_cpu, None),
    "ir": ("instructions, typical case", "", lambda p: instr(p["typical"], "total"), None),
    "ir_own": ("instructions in own code, typical case", "", lambda p: instr(p["typical"], "own"), None),
    "wall": ("wall time, typical case (median)", "s", lambda p: median_of(p["typical"].get("wall")),
             lambda p: p["typical"].get("wall")),
    "cpu": ("CPU time, typical case (median)", "s", lambda p: median_of(cpu(p["typical"])),
            lambda p: cpu(p["typical"])),
    "maxrss": ("peak resident memory, typical case", "kB", lambda p: median_of(p["typical"].get("maxrss_kb")),
               lambda p: p["typical"].get("maxrss_kb")),
    "wl_ir": ("instructions, workload", "", lambda p: instr(default_workload(p), "total"), None),
    "wl_ir_own": ("instructions in own code, workload", "", lambda p: instr(default_workload(p), "own"), None),
    "wl_wall": ("wall time, workload (median)", "s", lambda p: median_of(default_workload(p).get("wall")),
                lambda p: default_workload(p).get("wall")),
    "wl_cpu": ("CPU time, workload (median)", "s", lambda p: median_of(cpu(default_workload(p))),
               lambda p: cpu(default_workload(p))),
}
HEADLINE = ["text", "ir_own"]


def load(path):
    try:
        with open(path) as f:
            doc = json.load(f)
    except OSError as e:
        raise BadInput(f"{path}: cannot read: {e.strerror}")
    except ValueError as e:
        raise BadInput(f"{path}: malformed JSON: {e}")
    if not isinstance(doc, dict) or "schema" not in doc:
        raise BadInput(f"{path}: not a result set (no \"schema\")")
    if doc["schema"] != SCHEMA:
        raise BadInput(f"{path}: schema {doc['schema']!r}, this compare reads {SCHEMA!r}")
    progs = doc.get("programs")
    if not isinstance(progs, dict) or not progs:
        raise BadInput(f"{path}: no programs")
    for name, p in progs.items():
        if not isinstance(p, dict) or not isinstance(p.get("static"), dict) or "hash" not in p["static"] \
                or not isinstance(p.get("typical"), dict):
            raise BadInput(f"{path}: program {name} lacks its static metrics or typical run")
    doc["path"] = path
    return doc


def value(metric, p):
    try:
        v = METRICS[metric][2](p)
    except (KeyError, TypeError, IndexError):
        return None
    return v if isinstance(v, (int, float)) else None


def noise(metric, p):
    """The relative run-to-run spread of a timed value: (median - min) / min."""
    f = METRICS[metric][3]
    if f is None:
        return 0.0
    try:
        s = f(p)
    except (KeyError, TypeError, IndexError):
        return None
    lo, mid = min_of(s), median_of(s)
    if lo is None or mid is None or lo <= 0:
        return None
    return (mid - lo) / lo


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
            vals = [value(m, s["programs"][p]) for s in sets]
            if all(v is None for v in vals):
                continue
            noises = [noise(m, s["programs"][p]) for s in sets]
            ratios, diffs, beyond = [], [], []
            for v, nz in zip(vals[1:], noises[1:]):
                a = vals[0]
                r = v / a if v is not None and a not in (None, 0) else (1.0 if v == a == 0 else None)
                ratios.append(r)
                diffs.append(v - a if v is not None and a is not None else None)
                if r is None or nz is None or noises[0] is None:
                    beyond.append(r is not None and r != 1.0 and METRICS[m][3] is None)
                else:
                    beyond.append(abs(r - 1) > 2 * (noises[0] + nz) and r != 1.0)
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
    return {"sets": sets, "programs": programs, "metrics": metrics, "rows": rows, "shown": shown, "geo": geo,
            "fam_geo": fam_geo, "families": families, "counted": counted, "code_differs": code_differs,
            "regressions": regressions, "failed": failed}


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
                     "; ".join(f"geomean {m} {fmt_ratio(res['geo'][m][i])}" for m in HEADLINE if m in res["geo"]) +
                     f"; failed cases {len(res['failed'][i + 1])} (first set {len(res['failed'][0])})")
    out.append(("Summary", None, lines + head))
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
    from matplotlib.ticker import FuncFormatter, MaxNLocator, NullFormatter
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
        fig.subplots_adjust(left=left / (w + left), right=1 - 0.2 / (w + left), bottom=0.45 / h, top=1 - 0.35 / h,
                            wspace=0.08)
        return fig, fig.subplots(1, columns, squeeze=False)

    def png(fig):
        b = io.BytesIO()
        fig.savefig(b, format="png", dpi=80)
        return base64.b64encode(b.getvalue()).decode()

    fam_metrics = [m for m in ("text", "ir_own", "wl_ir_own", "cpu") if m in res["metrics"]
                   and any(g is not None for f in res["families"] for g in res["fam_geo"][(m, f)])]
    if fam_metrics and res["families"]:
        fig, axes = figure((3.4 * len(fam_metrics), 0.32 * len(res["families"]) + 0.9), len(fam_metrics),
                           res["families"], 8)
        for ax, m in zip(axes[0], fam_metrics):
            n = len(later)
            h = 0.8 / n
            for i, l in enumerate(later):
                ys = [k + i * h for k in range(len(res["families"]))]
                xs = [(res["fam_geo"][(m, f)][i] or 1.0) for f in res["families"]]
                ax.barh(ys, [x - 1 for x in xs], height=h, left=1, label=l)
            ax.axvline(1, color="black", linewidth=0.8)
            ax.set_yticks([k + 0.4 - h / 2 for k in range(len(res["families"]))])
            ax.set_yticklabels(res["families"] if ax is axes[0][0] else [])
            ax.invert_yaxis()
            ax.set_title(f"{m}: geomean ratio to {labels[0]}", fontsize=9)
            ax.xaxis.set_major_locator(MaxNLocator(5))
            ax.tick_params(labelsize=8)
        axes[0][0].legend(fontsize=8)
        images.append(("Per family", png(fig)))
    primary = next((m for m in ("ir_own", "text") if m in res["metrics"]), res["metrics"][0])
    rows = [r for r in res["shown"] if r["metric"] == primary and r["ratios"][-1] and r["ratios"][-1] != 1.0]
    rows.sort(key=lambda r: -abs(math.log(r["ratios"][-1])))
    rows = rows[:30]
    if rows:
        rows.reverse()
        fig, axes = figure((7, 0.22 * len(rows) + 0.9), 1, [r["program"] for r in rows], 7)
        ax = axes[0][0]
        xs = [r["ratios"][-1] for r in rows]
        ax.barh(range(len(rows)), [x - 1 for x in xs], left=1,
                color=["tab:red" if x > 1 else "tab:green" for x in xs])
        ax.axvline(1, color="black", linewidth=0.8)
        ax.set_yticks(range(len(rows)))
        ax.set_yticklabels([r["program"] for r in rows], fontsize=7)
        ax.set_title(f"Largest changes of {primary}: {later[-1]} / {labels[0]}", fontsize=9)
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(plain)
        # Ratios close to 1 span no power of ten: the minor ticks say them.
        ax.xaxis.set_minor_formatter(plain if max(xs + [1]) / min(xs + [1]) < 3 else NullFormatter())
        ax.tick_params(which="both", labelsize=8)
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
                    help="only differences larger than twice the sets' run-to-run spread")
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
    if args.metric:
        args.metric = [m for x in args.metric for m in x.split(",") if m]
        for m in args.metric:
            if m not in METRICS:
                raise BadInput(f"--metric {m}: no such metric (one of {', '.join(METRICS)})")
    return args


FORMATS = {"text": "render_text", "markdown": "render_markdown", "csv": "render_csv", "html": "render_html"}
ENDINGS = {".md": "markdown", ".markdown": "markdown", ".csv": "csv", ".html": "html", ".htm": "html"}


def format_of(path):
    return ENDINGS.get(os.path.splitext(path)[1].lower(), "text") if path else "text"


def write_all(outputs):
    """Writes every (path, text) or none: each to a temporary file beside
    it, renamed into place once all are written."""
    done = []
    try:
        for path, text in outputs:
            if path is None:
                continue
            d = os.path.dirname(os.path.abspath(path))
            try:
                fd, tmp = tempfile.mkstemp(prefix=".compare-", dir=d)
            except OSError as e:
                raise BadInput(f"{path}: cannot write: {e.strerror}")
            done.append((tmp, path))
            with os.fdopen(fd, "w") as f:
                f.write(text)
            mask = os.umask(0)
            os.umask(mask)
            os.chmod(tmp, 0o666 & ~mask)  # as an ordinary new file, not mkstemp's 600
    except BaseException:
        for tmp, _ in done:
            os.unlink(tmp)
        raise
    for tmp, path in done:
        os.replace(tmp, path)
    for path, text in outputs:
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
    except BadInput as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    for lab, p, c in res["regressions"]:
        print(f"compare: {lab} fails {p} / {c}, which {label_of(sets[0], 0)} passes", file=sys.stderr)
    return 1 if res["regressions"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
