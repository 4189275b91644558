"""Inputs for a program, made from its cases by small deterministic changes.

Each generated input is a case (the corpus's format, without expectations):
one of the program's own cases, changed in what the catalogue says the
program reads — its arguments and `argv[0]`, a file it opens, standard
input, the environment variables it looks up — towards the edges where
programs go wrong: boundary numbers, empty and long lines, NUL bytes, a
missing final newline, huge counts, an odd `argv[0]`. The same seed gives the
same inputs.
"""
from __future__ import annotations

import copy
import random
import re

from clicorpus.corpus import form_size, to_bytes

NUMBERS = ["0", "1", "-1", "2", "7", "8", "9", "10", "15", "16", "31", "32", "63", "64", "100", "127", "128",
           "255", "256", "1023", "1024", "4095", "4096", "4097", "65535", "65536", "2147483647", "2147483648",
           "-2147483648", "-2147483649", "4294967295", "4294967296", "9223372036854775807",
           "9223372036854775808", "-9223372036854775808", "1e3", "0x10", "010", " 5", "5x", "+3", "", "-0"]
LONG = [255, 256, 1023, 1024, 1025, 4095, 4096, 4097, 8193, 65537]
ARGV0 = ["", "-x", "./tool", "a b", "p" * 300, "/", "tool\n", "x"]
WORDS = ["--help", "-", "--", "-h", "-v", "x", "a", "file", "in.txt", "%s%n", "\u00e9"]
SIZE_CAP = 1 << 18


def usable_seeds(cases: list[dict]) -> list[dict]:
    """The cases a hunt may start from: no injected faults, no terminal."""
    return [c for c in cases if "faults" not in c and c.get("stdout_to") != "tty"]


def strip_expectations(case: dict) -> dict:
    keep = ("program", "args", "argv0", "stdin", "stdin_from", "stdout_to", "merge", "stdout_limit",
            "files", "env", "stubs", "timeout", "linger")
    return {k: copy.deepcopy(v) for k, v in case.items() if k in keep}


def _numbers_in(data: bytes) -> list[re.Match]:
    return list(re.finditer(rb"-?\d+", data))


def mutate_bytes(rng: random.Random, data: bytes, gentle: bool) -> bytes:
    """One change to a stream or a file's bytes; `gentle` keeps to changes of shape."""
    ops = ["truncate", "drop_newline", "add_newline", "empty", "long_line", "empty_lines", "repeat",
           "crlf", "one_byte", "number", "drop_line", "dup_line"]
    if not gentle:
        ops += ["nul", "flip", "insert_byte"]
    op = rng.choice(ops)
    lines = data.split(b"\n")
    if op == "truncate" and data:
        return data[:rng.randrange(len(data))]
    if op == "drop_newline":
        return data.rstrip(b"\n")
    if op == "add_newline":
        return data + b"\n"
    if op == "empty":
        return b""
    if op == "long_line":
        n = rng.choice(LONG)
        i = rng.randrange(len(lines))
        lines.insert(i, b"a" * n)
        return b"\n".join(lines)
    if op == "empty_lines":
        i = rng.randrange(len(lines))
        lines[i:i] = [b""] * rng.choice([1, 2, 10])
        return b"\n".join(lines)
    if op == "repeat" and data:
        return (data * rng.choice([2, 3, 100, 10000]))[:SIZE_CAP]
    if op == "crlf":
        return data.replace(b"\n", b"\r\n")
    if op == "one_byte":
        return data[:1] if data else b"x"
    if op == "number":
        nums = _numbers_in(data)
        if nums:
            m = rng.choice(nums)
            return data[:m.start()] + rng.choice(NUMBERS).encode() + data[m.end():]
        return data + rng.choice(NUMBERS).encode() + b"\n"
    if op == "drop_line" and len(lines) > 1:
        del lines[rng.randrange(len(lines))]
        return b"\n".join(lines)
    if op == "dup_line":
        i = rng.randrange(len(lines))
        lines.insert(i, lines[i])
        return b"\n".join(lines)
    if op == "nul":
        i = rng.randrange(len(data) + 1)
        return data[:i] + b"\0" + data[i:]
    if op == "flip" and data:
        i = rng.randrange(len(data))
        return data[:i] + bytes([rng.randrange(256)]) + data[i + 1:]
    if op == "insert_byte":
        i = rng.randrange(len(data) + 1)
        return data[:i] + bytes([rng.choice([0, 9, 10, 13, 32, 127, 255])]) + data[i:]
    return data


def plain_file(entry) -> bool:
    """A file given as bytes, small enough to change."""
    plain = isinstance(entry, (str, list)) or (isinstance(entry, dict) and ("hex" in entry or "repeat" in entry))
    return plain and form_size(entry) <= SIZE_CAP


def mutate(rng: random.Random, seed: dict, entry: dict) -> dict:
    """A new input from one seed case, one to three changes, never starting a new command."""
    case = strip_expectations(seed)
    reads = entry.get("reads", {})
    starts = bool(entry.get("starts", {}).get("shell") or entry.get("starts", {}).get("programs"))
    # a program that starts commands gets changes of shape and numbers only,
    # never new text for an argument (it could become a command)
    gentle = starts
    choices = []
    if reads.get("args"):
        choices += ["arg_remove", "arg_dup", "arg_number", "arg_number", "arg_add", "argv0", "arg_count", "arg_count"]
    if (reads.get("stdin") or "stdin" in case) and form_size(case.get("stdin", "")) <= SIZE_CAP:
        choices += ["stdin"] * 3
    if any(plain_file(s) for s in case.get("files", {}).values()):
        choices += ["file"] * 3
    if reads.get("env"):
        choices += ["env"] * 2
    if not choices:
        choices = ["arg_remove"]
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        op = rng.choice(choices)
        args = [to_bytes(a) for a in case.get("args", [])]
        if op == "arg_remove" and args:
            del args[rng.randrange(len(args))]
        elif op == "arg_dup" and args:
            i = rng.randrange(len(args))
            args.insert(i, args[i])
        elif op == "arg_count" and args:
            # one argument more or fewer than a case gives, at the end: where counts are checked
            if rng.random() < 0.5:
                args = args[:-1]
            else:
                args.append(args[-2] if len(args) > 1 else args[-1])
        elif op == "arg_number":
            nums = [i for i, a in enumerate(args) if re.fullmatch(rb"[-+]?\d+", a)]
            value = rng.choice(NUMBERS).encode()
            if nums:
                args[rng.choice(nums)] = value
            elif not gentle:
                args.insert(rng.randrange(len(args) + 1), value)
        elif op == "arg_add" and not gentle:
            pool = [rng.choice(WORDS).encode(), rng.choice(NUMBERS).encode(), b"a" * rng.choice(LONG)]
            pool += args
            args.insert(rng.randrange(len(args) + 1), rng.choice(pool))
        elif op == "argv0" and not gentle:
            case["argv0"] = rng.choice(ARGV0)
        elif op == "stdin":
            data = to_bytes(case.get("stdin", ""))
            case["stdin"] = _form(mutate_bytes(rng, data, gentle))
            case.setdefault("stdin_from", "pipe")
        elif op == "file":
            names = sorted(k for k, s in case.get("files", {}).items() if plain_file(s))
            if names:
                n = rng.choice(names)
                case["files"][n] = _form(mutate_bytes(rng, to_bytes(case["files"][n]), gentle))
        elif op == "env":
            names = [v for v in entry["reads"]["env"] if v != "PATH"]
            if names:
                v = rng.choice(names)
                env = case.setdefault("env", {})
                r = rng.random()
                if r < 0.2:
                    env[v] = None
                else:
                    old = to_bytes(env[v]) if isinstance(env.get(v), (str, list, dict)) else b"x"
                    env[v] = _form(mutate_bytes(rng, old, gentle).replace(b"\0", b""))
        if op.startswith("arg"):
            if not gentle or all(b"\0" not in a for a in args):
                case["args"] = [_form(a.replace(b"\0", b"")) for a in args]
    if any(w.startswith("<argv[") for w in entry.get("writes", [])) and case.get("args") != seed.get("args"):
        # a program that writes where an argument says: an argument moved into
        # that place must not name anything outside the case's folder
        for a in case.get("args", []):
            b = to_bytes(a)
            if (b.startswith(b"/") and not b.startswith(b"${WORK}")) or b".." in b:
                case["args"] = copy.deepcopy(seed.get("args", []))
                break
    return case


def _form(data: bytes):
    from corpus import byte_form
    return byte_form(data)
