"""Where the corpus keeps things, and how its case files and byte forms read.

Shared by the toolkit's commands that run programs outside the runner
(triage, hunt). Paths that will move with the layout are computed here once.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class ArgParser(argparse.ArgumentParser):
    """argparse with bad usage as one line on stderr and exit status 2."""

    def error(self, message: str):
        sys.stderr.write(f"{self.prog}: {message}\n")
        sys.exit(2)


def glue_values(argv: list[str], options: tuple[str, ...]) -> list[str]:
    """`--flags -O2` as `--flags=-O2`: values of these options may begin with '-'."""
    out: list[str] = []
    i = 0
    while i < len(argv):
        if argv[i] in options and i + 1 < len(argv):
            out.append(f"{argv[i]}={argv[i + 1]}")
            i += 2
        else:
            out.append(argv[i])
            i += 1
    return out


class BadInput(Exception):
    """Bad usage or bad input: one line on stderr, exit status 2."""


def _context():
    if str(ROOT / "toolkit") not in sys.path:
        sys.path.insert(0, str(ROOT / "toolkit"))
    from clicorpus import context
    return context


def runner_path(preset: str = "default") -> Path:
    """The reference-case runner: CLICORPUS_RUNNER, else this command's build or installation's."""
    if os.environ.get("CLICORPUS_RUNNER"):
        return Path(os.environ["CLICORPUS_RUNNER"])
    found = _context().runner()
    return Path(found) if found else ROOT / "build" / preset / "toolkit" / "clicorpus-cases"


def cases_dir() -> Path:
    return Path(_context().data("cases"))


def catalogue_path() -> Path:
    return Path(_context().data("catalogue.json"))


def load_catalogue(path: Path | None = None) -> dict[str, dict]:
    path = path or catalogue_path()
    try:
        data = json.loads(path.read_text())
    except (OSError, ValueError) as e:
        raise BadInput(f"{path}: cannot read the catalogue ({e})") from None
    return {entry["name"]: entry for entry in data["programs"]}


def load_cases(directory: Path | None = None) -> list[dict]:
    """Every case as the runner reads it: tables and `programs` spread out."""
    context = _context()
    try:
        exported = context.expanded_cases(str(runner_path()), str(directory) if directory else None)
    except context.CasesUnreadable as e:
        raise BadInput(str(e)) from None
    return [c["case"] for c in exported]


def test_name(case: dict) -> str:
    return case["program"].replace("-", "_") + "." + case["name"]


def find_case(name: str, directory: Path | None = None) -> dict:
    """A case by its test name, `line_echo_01.copies_file`."""
    if "." not in name:
        raise BadInput(f"{name}: not a case name (PROGRAM.CASE, e.g. line_echo_01.copies_file)")
    for case in load_cases(directory):
        if test_name(case) == name:
            return case
    raise BadInput(f"{name}: no such case")


def to_bytes(form, work: str = "") -> bytes:
    """A value in the byte form as bytes; `${WORK}` in plain strings becomes `work`."""
    if isinstance(form, str):
        return form.replace("${WORK}", work).encode() if work else form.encode()
    if isinstance(form, list):
        return b"".join(to_bytes(p, work) for p in form)
    if isinstance(form, dict):
        if "hex" in form:
            return bytes.fromhex("".join(form["hex"].split()))
        if "repeat" in form:
            return to_bytes(form["repeat"], work) * int(form["count"])
    raise ValueError(f"not a byte form: {form!r}")


def form_size(form) -> int:
    """How many bytes a byte form stands for, without making them."""
    if isinstance(form, str):
        return len(form.encode())
    if isinstance(form, list):
        return sum(form_size(p) for p in form)
    if isinstance(form, dict):
        if "hex" in form:
            return len("".join(form["hex"].split())) // 2
        if "repeat" in form:
            return form_size(form["repeat"]) * int(form["count"])
    return 0


def _piece(data: bytes):
    try:
        text = data.decode()
    except UnicodeDecodeError:
        return {"hex": data.hex(" ")}
    return text


def byte_form(data: bytes):
    """Bytes written in the byte form, runs of 16 or more one byte as a repeat."""
    pieces: list = []
    i = 0
    start = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        if j - i >= 16:
            if start < i:
                pieces.append(_piece(data[start:i]))
            pieces.append({"repeat": _piece(data[i:i + 1]), "count": j - i})
            start = j
        i = j
    if start < len(data):
        pieces.append(_piece(data[start:]))
    if not pieces:
        return ""
    return pieces[0] if len(pieces) == 1 else pieces


def fail(tool: str, message: str) -> int:
    sys.stderr.write(f"{tool}: {message}\n")
    return 2


def progress(tool: str, message: str) -> None:
    sys.stderr.write(f"{tool}: {message}\n")
    sys.stderr.flush()


def which(command: str) -> str | None:
    if "/" in command:
        return command if os.access(command, os.X_OK) and Path(command).is_file() else None
    for d in os.environ.get("PATH", "").split(":"):
        p = Path(d or ".") / command
        if p.is_file() and os.access(p, os.X_OK):
            return str(p)
    return None
