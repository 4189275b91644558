#!/usr/bin/python3
"""Runs the shell examples of README.md and docs/*.md that are marked runnable,
and checks that every relative link of those pages leads somewhere.

    tests/doc-examples.py --build DIR [--source DIR] [--timeout SECONDS] [--list]
    tests/doc-examples.py --links-only DIR      (the links of an installed README and docs/)

An example is runnable when its fence's info string is exactly `sh runnable`:

    ```sh runnable
    clicorpus list programs | head -3
    ```

Each runs on its own with `bash -euo pipefail` in the source tree, the build's
`clicorpus` first on PATH, BUILD naming the build folder, TMPDIR a private
folder, and a time limit (under pipefail, `| head` may kill the writer with
SIGPIPE and fail the example: the examples cut their output with `sed -n`); a failing example is reported at its page and line
with what it printed. A fence whose info string mentions `runnable` in any
other way is an error, so that a misspelt marker does not silently drop an
example. A link is checked when it is relative: the file it names must
exist, and a `#fragment` must be a heading of the page it points to.

Exit status: 0 all well, 1 an example failed or a link is broken, 2 bad usage.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

MARKER = "sh runnable"
FENCE = re.compile(r"^(```+|~~~+)\s*(.*?)\s*$")
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def pages(root):
    """README.md and every page of docs/, in a stable order."""
    found = []
    if os.path.isfile(os.path.join(root, "README.md")):
        found.append(os.path.join(root, "README.md"))
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return found


def blocks(path):
    """(line, info, text) of every fenced block of a page, and its other lines with their numbers."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out, prose = [], []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            prose.append((i + 1, lines[i]))
            i += 1
            continue
        fence, info, start = m.group(1), m.group(2), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence[0] * len(fence)):
            body.append(lines[i])
            i += 1
        out.append((start, info, "\n".join(body) + "\n"))
        i += 1
    return out, prose


def slug(heading):
    """The anchor a Markdown renderer (GitHub's rule) gives a heading."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    _, prose = blocks(path)
    return {slug(line.lstrip("#")) for _, line in prose if re.match(r"^#{1,6} ", line)}


def check_links(root, rel=lambda p: p):
    """Every relative link of the pages under ROOT: (page:line, problem) for each broken one."""
    problems = []
    for page in pages(root):
        _, prose = blocks(page)
        for number, line in prose:
            # Code spans may hold brackets and parentheses that are no link.
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # http:, https:, mailto: ...
                where, _, fragment = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(page), where)) if where else page
                if not os.path.exists(dest):
                    problems.append((f"{rel(page)}:{number}", f"link to {target}: no such file"))
                elif fragment and dest.endswith(".md") and fragment not in anchors(dest):
                    problems.append((f"{rel(page)}:{number}", f"link to {target}: no such heading"))
    return problems


def examples(root, rel):
    """The runnable examples: (page:line, script); and the misspelt markers as problems."""
    found, problems = [], []
    for page in pages(root):
        for line, info, text in blocks(page)[0]:
            if info == MARKER:
                found.append((f"{rel(page)}:{line}", text))
            elif "runnable" in info or "runable" in info:
                problems.append((f"{rel(page)}:{line}", f"fence '{info}': the marker is '{MARKER}'"))
    return found, problems


def run(where, script, source, build, timeout):
    """Runs one example; returns None or the reason it failed."""
    with tempfile.TemporaryDirectory(prefix="clicorpus-doc-") as tmp:
        env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""), BUILD=build, TMPDIR=tmp)
        env.pop("CLICORPUS_COMMAND", None)
        started = time.monotonic()
        # Its own process group, so that a time limit ends whatever it started.
        p = subprocess.Popen(["bash", "-euo", "pipefail", "-c", script], cwd=source, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            return f"took over {timeout} s", out.decode("utf-8", "replace")
        seconds = time.monotonic() - started
        output = out.decode("utf-8", "replace")
        if p.returncode != 0:
            return f"exit status {p.returncode} after {seconds:.1f} s", output
        return None, f"{seconds:.1f} s"


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """Bad usage: one line on standard error, status 2."""
        print(f"doc-examples: {message}", file=sys.stderr)
        sys.exit(2)


def main(argv: list[str]) -> int:
    ap = Parser(prog="doc-examples", description="Run the runnable examples of the docs.")
    ap.add_argument("--build", help="the build folder whose clicorpus the examples use")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="the source tree (default: the one this script is in)")
    ap.add_argument("--timeout", type=float, default=30, help="seconds an example may take (default 30)")
    ap.add_argument("--list", action="store_true", help="list the runnable examples and stop")
    ap.add_argument("--links-only", metavar="DIR", help="only check the links of DIR/README.md and DIR/docs/")
    try:
        args = ap.parse_args(argv)
    except SystemExit as e:
        return 0 if e.code == 0 else 2

    if args.links_only:
        root = os.path.abspath(args.links_only)
        if not pages(root):
            print(f"doc-examples: {root}: no README.md and no docs/*.md", file=sys.stderr)
            return 2
        problems = check_links(root, lambda p: os.path.relpath(p, root))
        for where, what in problems:
            print(f"{where}: {what}")
        print(f"links of {len(pages(root))} pages under {root}: {len(problems)} broken")
        return 1 if problems else 0

    source = os.path.abspath(args.source)
    rel = lambda p: os.path.relpath(p, source)  # noqa: E731
    found, problems = examples(source, rel)
    if args.list:
        for where, text in found:
            print(f"== {where}\n{text}", end="")
        return 0
    if not args.build:
        print("doc-examples: give --build DIR (the build folder whose clicorpus the examples use)", file=sys.stderr)
        return 2
    build = os.path.abspath(args.build)
    if not os.access(os.path.join(build, "clicorpus"), os.X_OK):
        print(f"doc-examples: --build {build}: no clicorpus there (build it first)", file=sys.stderr)
        return 2
    if not found:
        problems.append(("README.md", f"no example is marked '{MARKER}'"))
    problems += check_links(source, rel)

    for where, script in found:
        failure, detail = run(where, script, source, build, args.timeout)
        if failure:
            problems.append((where, f"the example failed: {failure}\n{script}--- it printed:\n{detail}"))
        else:
            print(f"ok {where} ({detail})")
    for where, what in problems:
        print(f"{where}: {what}")
    print(f"{len(found)} runnable examples, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
