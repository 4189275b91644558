#!/usr/bin/env python3
"""Write the grid of programs x builds of a matrix run, from the runner's
JUnit XML (--gtest_output=xml:FILE), as Markdown and HTML.

    tests/tools/matrix-grid.py OUT_DIR BUILD=XML[,XML...] [BUILD=XML...]

Writes OUT_DIR/grid.md and OUT_DIR/grid.html. A cell is "failed" when a case
of that program failed in that build (it links to the failures, listed below
the grid with their messages), "passed" when every case that ran passed (with
the number of cases skipped, if any), "skipped" when every case was skipped,
and empty when the build ran no case of that program (no XML, or a run cut
short). The corpus-wide tests (Corpus, Catalogue) are a row of their own.
"""
import html
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict


def program_of(suite):
    return suite if suite in ("Corpus", "Catalogue") else suite.replace("_", "-")


def read(files):
    """{program: {"passed": n, "failed": [(case, message)], "skipped": n}}"""
    results = defaultdict(lambda: {"passed": 0, "failed": [], "skipped": 0})
    for f in files:
        try:
            root = ET.parse(f).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"matrix-grid: {f}: {e}", file=sys.stderr)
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


def cell(r):
    if r is None:
        return "", None
    if r["failed"]:
        return f"failed ({len(r['failed'])})", "failed"
    if r["passed"] == 0 and r["skipped"]:
        return "skipped", "skipped"
    return "passed" + (f" ({r['skipped']} skipped)" if r["skipped"] else ""), "passed"


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    builds = []
    for arg in sys.argv[2:]:
        name, _, files = arg.partition("=")
        builds.append((name, read([f for f in files.split(",") if f])))
    programs = sorted({p for _, res in builds for p in res}, key=lambda p: (p in ("Corpus", "Catalogue"), p))

    def anchor(build, program):
        return f"fail-{build}-{program}"

    md = ["# Cases by program and build", "",
          "| program | " + " | ".join(b for b, _ in builds) + " |",
          "|---|" + "---|" * len(builds)]
    hd = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>clicorpus matrix</title>",
          "<style>table{border-collapse:collapse}td,th{border:1px solid #999;padding:2px 6px}"
          ".passed{background:#cfc}.failed{background:#fcc}.skipped{background:#eee}pre{white-space:pre-wrap}</style>",
          "</head><body><h1>Cases by program and build</h1><table>",
          "<tr><th>program</th>" + "".join(f"<th>{html.escape(b)}</th>" for b, _ in builds) + "</tr>"]
    failures = []
    for p in programs:
        mrow, hrow = [], []
        for b, res in builds:
            text, kind = cell(res.get(p))
            if kind == "failed":
                mrow.append(f"[{text}](#{anchor(b, p)})")
                hrow.append(f"<td class=\"failed\"><a href=\"#{anchor(b, p)}\">{text}</a></td>")
                failures.append((b, p, res[p]["failed"]))
            else:
                mrow.append(text)
                hrow.append(f"<td class=\"{kind or ''}\">{text}</td>")
        md.append(f"| {p} | " + " | ".join(mrow) + " |")
        hd.append(f"<tr><th>{html.escape(p)}</th>" + "".join(hrow) + "</tr>")
    hd.append("</table>")
    if failures:
        md += ["", "## Failures"]
        hd.append("<h2>Failures</h2>")
        for b, p, cases in failures:
            md += ["", f"<a id=\"{anchor(b, p)}\"></a>", f"### {p} in {b}", ""]
            hd.append(f"<h3 id=\"{anchor(b, p)}\">{html.escape(p)} in {html.escape(b)}</h3>")
            for name, message in cases:
                md += [f"- `{name}`", "", "  ```", *("  " + line for line in message.splitlines()), "  ```", ""]
                hd.append(f"<p><code>{html.escape(name)}</code></p><pre>{html.escape(message)}</pre>")
    hd.append("</body></html>")
    with open(f"{out}/grid.md", "w", encoding="utf-8") as f:
        f.write("\n".join(md) + "\n")
    with open(f"{out}/grid.html", "w", encoding="utf-8") as f:
        f.write("\n".join(hd) + "\n")
    print(f"grid: {out}/grid.md, {out}/grid.html")
    return 0


if __name__ == "__main__":
    sys.exit(main())
