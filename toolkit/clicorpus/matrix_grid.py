#!/usr/bin/env python3
"""Write the grid of programs x builds of a matrix run, from the runner's
JUnit XML (--gtest_output=xml:FILE), as Markdown and HTML.

    toolkit/clicorpus/matrix_grid.py OUT_DIR [--commit REV] [--build-dir BUILD=DIR]...
                               [--note BUILD=TEXT]... BUILD=XML[,XML...]...

Writes OUT_DIR/grid.md and OUT_DIR/grid.html. Each column is one build, its
head saying what the build is: the compiler and its version, the flags and
the target, read from the CMake build folder given with --build-dir (its
CMakeCache.txt and CMakeFiles/<version>/CMakeCXXCompiler.cmake), the commit
(--commit), what the programs ran under (--note), and the column's totals.

A cell is "failed" when a case of that program failed in that build (it
links to the failures, listed below the grid with their messages), "passed"
when every case that ran passed (with the number of cases skipped, if any),
"skipped" when every case was skipped, and "not run" when the build ran no
case of that program (no XML, a run cut short, or a program missing from
the build). The programs are those of data/catalogue.json and of every XML;
the corpus-wide tests (Corpus, Catalogue) are rows of their own. Rows with a
failed cell come first, then rows with a cell not run; the HTML can hide
every other row.
"""
import argparse
import glob
import html
import json
import os
import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict

CORPUS_ROWS = ("Corpus", "Catalogue")
CATALOGUE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "catalogue.json")


class Usage(Exception):
    pass


def program_of(suite):
    return suite if suite in CORPUS_ROWS else suite.replace("_", "-")


def read_results(files):
    """{program: {"passed": n, "failed": [(case, message)], "skipped": n}}"""
    results = defaultdict(lambda: {"passed": 0, "failed": [], "skipped": 0})
    for f in files:
        try:
            root = ET.parse(f).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"matrix-grid: {f}: {e} (its cases count as not run)", file=sys.stderr)
            continue
        for case in root.iter("testcase"):
            r = results[program_of(case.get("classname", ""))]
            failures = case.findall("failure") + case.findall("error")
            if failures:
                r["failed"].append((case.get("name", ""), "\n".join(x.get("message", "") for x in failures)))
            elif case.find("skipped") is not None or case.get("result") == "skipped":
                r["skipped"] += 1
            elif case.get("result") in (None, "completed") and case.get("status") != "notrun":
                r["passed"] += 1
    return results


def read_build(folder):
    """What the CMake build in folder is: compiler, flags, target."""
    about = {"compiler": "unknown", "flags": "unknown", "target": "unknown"}
    if not folder:
        return about
    cache = {}
    try:
        with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    cache[m.group(1)] = m.group(2)
    except OSError as e:
        print(f"matrix-grid: {folder}: {e}", file=sys.stderr)
        return about
    build_type = cache.get("CMAKE_BUILD_TYPE", "")
    flags = [cache.get("CMAKE_CXX_FLAGS", "")]
    if build_type:
        flags.append(cache.get(f"CMAKE_CXX_FLAGS_{build_type.upper()}", ""))
    about["flags"] = " ".join(x for x in flags if x) or "(none)"
    detected = sorted(glob.glob(os.path.join(folder, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")),
                      key=os.path.getmtime)
    if detected:
        with open(detected[-1], encoding="utf-8", errors="replace") as f:
            text = f.read()

        def value(name):
            m = re.search(r'^set\(' + name + r' "([^"]*)"\)', text, re.M)
            return m.group(1) if m else ""
        compiler = os.path.basename(value("CMAKE_CXX_COMPILER") or cache.get("CMAKE_CXX_COMPILER", "?"))
        about["compiler"] = f"{compiler} ({value('CMAKE_CXX_COMPILER_ID')} {value('CMAKE_CXX_COMPILER_VERSION')})"
        about["target"] = value("CMAKE_CXX_LIBRARY_ARCHITECTURE") or "unknown"
    return about


def cell(r):
    """(text, kind) of one program in one build."""
    if r is None:
        return "not run", "notrun"
    if r["failed"]:
        return f"failed ({len(r['failed'])})", "failed"
    if r["passed"] == 0 and r["skipped"]:
        return "skipped", "skipped"
    if r["passed"] == 0:
        return "not run", "notrun"
    return "passed" + (f" ({r['skipped']} skipped)" if r["skipped"] else ""), "passed"


def totals(res, programs):
    kinds = defaultdict(int)
    for p in programs:
        if p not in CORPUS_ROWS:
            kinds[cell(res.get(p))[1]] += 1
    cases = {k: sum(len(r[k]) if k == "failed" else r[k] for r in res.values()) for k in ("passed", "failed", "skipped")}
    progs = ", ".join(f"{kinds[k]} {w}" for k, w in (("failed", "failed"), ("notrun", "not run"),
                                                    ("passed", "passed"), ("skipped", "skipped")) if kinds[k])
    return (f"programs: {progs or 'none'}; cases: {cases['passed']} passed, {cases['failed']} failed, "
            f"{cases['skipped']} skipped"), kinds["failed"] + cases["failed"] > 0


def pairs(values, option, names):
    out = {}
    for v in values:
        name, sep, rest = v.partition("=")
        if not sep or name not in names:
            raise Usage(f"{option} {v}: expected BUILD=... with BUILD one of the builds given")
        out[name] = rest
    return out


def parse(argv):
    ap = argparse.ArgumentParser(prog="matrix-grid.py", add_help=True)
    ap.add_argument("out")
    ap.add_argument("builds", nargs="+", metavar="BUILD=XML[,XML...]")
    ap.add_argument("--commit", default="unknown")
    ap.add_argument("--build-dir", action="append", default=[])
    ap.add_argument("--note", action="append", default=[])
    ap.add_argument("--catalogue", default=CATALOGUE)

    def error(message):
        raise Usage(message)
    ap.error = error
    args = ap.parse_args(argv)
    if not os.path.isdir(args.out):
        raise Usage(f"{args.out}: not a folder")
    builds = []
    for b in args.builds:
        name, sep, files = b.partition("=")
        if not sep or not name:
            raise Usage(f"{b}: expected BUILD=XML[,XML...]")
        builds.append((name, [f for f in files.split(",") if f]))
    names = {n for n, _ in builds}
    return args, builds, pairs(args.build_dir, "--build-dir", names), pairs(args.note, "--note", names)


def catalogue_programs(path):
    try:
        with open(path, encoding="utf-8") as f:
            return {p["name"] for p in json.load(f)["programs"]}
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise Usage(f"{path}: {e}")


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


STYLE = """
body{font-family:sans-serif;font-size:13px;margin:12px}
table{border-collapse:collapse}
td,th{border:1px solid #aaa;padding:2px 6px;text-align:left;vertical-align:top}
thead th{position:sticky;background:#f4f4f4}
thead tr:first-child th{top:0}
thead th.about{font-weight:normal;font-size:12px;max-width:14em}
tbody th{position:sticky;left:0;background:#fff;font-weight:normal;font-family:monospace}
.passed{background:#d8f5d8}
.failed{background:#f4a6a6;font-weight:bold}
.failed a{color:#700}
.skipped{background:#e6e6e6}
.notrun{background:repeating-linear-gradient(45deg,#fff3c4,#fff3c4 6px,#ffe79a 6px,#ffe79a 12px);font-style:italic}
th.bad{background:#f4a6a6}
table.problems tbody tr.ok{display:none}
pre{white-space:pre-wrap;background:#f7f7f7;border:1px solid #ddd;padding:4px}
"""


def main(argv):
    try:
        args, builds, dirs, notes = parse(argv)
        known = catalogue_programs(args.catalogue)
    except Usage as e:
        print(f"matrix-grid: {e}", file=sys.stderr)
        return 2
    columns = []
    for name, files in builds:
        res = read_results(files)
        about = read_build(dirs.get(name))
        about["commit"] = args.commit
        about["runs under"] = notes.get(name, "") or "(directly)"
        columns.append((name, res, about))
    found = {p for _, res, _ in columns for p in res}
    programs = sorted(known | found | set(CORPUS_ROWS))
    kinds = {p: [cell(res.get(p))[1] for _, res, _ in columns] for p in programs}

    def order(p):
        k = kinds[p]
        return (0 if "failed" in k else 1 if "notrun" in k else 2, p in CORPUS_ROWS, p)
    programs.sort(key=order)
    column_totals = [totals(res, programs) for _, res, _ in columns]

    def anchor(build, program):
        return f"fail-{build}-{program}"

    about_keys = ("compiler", "flags", "target", "commit", "runs under")
    md = ["# Cases by program and build", "",
          "Rows with a failed cell come first, then rows with a cell not run.", "",
          "| program | " + " | ".join(n for n, _, _ in columns) + " |",
          "|---|" + "---|" * len(columns)]
    for key in about_keys:
        md.append(f"| *{key}* | " + " | ".join(a[key].replace("|", "\\|") for _, _, a in columns) + " |")
    md.append("| *totals* | " + " | ".join(t for t, _ in column_totals) + " |")
    hd = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>clicorpus matrix</title>",
          f"<style>{STYLE}</style>", "</head><body><h1>Cases by program and build</h1>",
          "<p>Rows with a failed cell come first, then rows with a cell not run. "
          "<label><input type=\"checkbox\" onchange=\"document.getElementById('grid').classList.toggle("
          "'problems', this.checked)\"> show only those rows</label></p>",
          "<table id=\"grid\"><thead>",
          "<tr><th>program</th>" + "".join(f"<th>{html.escape(n)}</th>" for n, _, _ in columns) + "</tr>"]
    for key in about_keys:
        hd.append(f"<tr><th class=\"about\"><i>{key}</i></th>"
                  + "".join(f"<th class=\"about\">{html.escape(a[key])}</th>" for _, _, a in columns) + "</tr>")
    hd.append("<tr><th class=\"about\"><i>totals</i></th>"
              + "".join(f"<th class=\"about{' bad' if bad else ''}\">{html.escape(t)}</th>" for t, bad in column_totals)
              + "</tr></thead><tbody>")
    failures = []
    for p in programs:
        mrow, hrow = [], []
        for n, res, _ in columns:
            text, kind = cell(res.get(p))
            if kind == "failed":
                mrow.append(f"[**{text}**](#{anchor(n, p)})")
                hrow.append(f"<td class=\"failed\"><a href=\"#{anchor(n, p)}\">{text}</a></td>")
                failures.append((n, p, res[p]["failed"]))
            else:
                mrow.append(f"*{text}*" if kind == "notrun" else text)
                hrow.append(f"<td class=\"{kind}\">{text}</td>")
        ok = "failed" not in kinds[p] and "notrun" not in kinds[p]
        md.append(f"| {p} | " + " | ".join(mrow) + " |")
        row_class = ' class="ok"' if ok else ""
        hd.append(f"<tr{row_class}><th>{html.escape(p)}</th>" + "".join(hrow) + "</tr>")
    hd.append("</tbody></table>")
    if failures:
        md += ["", "## Failures"]
        hd.append("<h2>Failures</h2>")
        for n, p, cases in failures:
            md += ["", f"<a id=\"{anchor(n, p)}\"></a>", f"### {p} in {n}", ""]
            hd.append(f"<h3 id=\"{anchor(n, p)}\">{html.escape(p)} in {html.escape(n)}</h3>")
            for name, message in cases:
                md += [f"- `{name}`", "", "  ```", *("  " + line for line in message.splitlines()), "  ```", ""]
                hd.append(f"<p><code>{html.escape(name)}</code></p><pre>{html.escape(message)}</pre>")
    hd.append("</body></html>")
    write(os.path.join(args.out, "grid.md"), "\n".join(md) + "\n")
    write(os.path.join(args.out, "grid.html"), "\n".join(hd) + "\n")
    print(f"grid: {args.out}/grid.md, {args.out}/grid.html")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
