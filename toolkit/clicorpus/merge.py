"""Joins the result sets of one build measured in shares (measure --shard K/N)
into one set, equal to the set measured at once in every field but the times
(`seconds`, `build.measured`) and the machines (`build.host`).

  clicorpus merge SHARD.json [SHARD.json ...] -o RESULTS.json

Refused, one line on standard error and exit status 2, with nothing written:
sets of another schema, shards of different builds (compiler, flags, commit,
programs' folder) or settings, shards that are not the N shares of one
--shard K/N (one missing, one twice) or that hold a program twice.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clicorpus import context, outputs, results  # noqa: E402

SCHEMA = results.SCHEMA
# What may differ between the shards of one build: when and where each ran.
PER_SHARD_BUILD = {"measured", "host"}


class BadInput(Exception):
    pass


def load(path):
    try:
        return results.load(path, "merge")
    except results.BadSet as e:
        raise BadInput(str(e))


def merge(docs, paths):
    first = docs[0]
    base_build = {k: v for k, v in first["build"].items() if k not in PER_SHARD_BUILD}
    base_settings = {k: v for k, v in first["settings"].items() if k != "shard"}
    shards = {}
    for doc, path in zip(docs, paths):
        build = {k: v for k, v in doc["build"].items() if k not in PER_SHARD_BUILD}
        if build != base_build:
            diff = sorted(k for k in set(build) | set(base_build) if build.get(k) != base_build.get(k))
            raise BadInput(f"{path}: another build than {paths[0]} (differs in {', '.join(diff)})")
        settings = {k: v for k, v in doc["settings"].items() if k != "shard"}
        if settings != base_settings:
            raise BadInput(f"{path}: measured with other settings than {paths[0]}")
        shard = doc["settings"].get("shard")
        if not shard:
            raise BadInput(f"{path}: not a shard (measure --shard K/N)")
        if shard in shards:
            raise BadInput(f"{path}: shard {shard} twice (also {shards[shard]})")
        shards[shard] = path
    counts = {s.split("/")[1] for s in shards}
    if len(counts) != 1:
        raise BadInput(f"{paths[0]}: shards of different splits ({', '.join(sorted(shards))})")
    n = int(counts.pop())
    missing = [f"{k}/{n}" for k in range(1, n + 1) if f"{k}/{n}" not in shards]
    if missing:
        raise BadInput(f"{paths[0]}: shard {', '.join(missing)} missing")
    programs = {}
    for doc, path in zip(docs, paths):
        for name, p in doc["programs"].items():
            if name in programs:
                raise BadInput(f"{path}: program {name} is in two shards")
            programs[name] = p
    seconds = {}
    for doc in docs:
        for k, v in doc["seconds"].items():
            if isinstance(v, (int, float)):
                seconds[k] = round(seconds.get(k, 0) + v, 3)
            else:
                seconds.setdefault(k, v)
    build = dict(first["build"])
    build["measured"] = min(d["build"].get("measured") or "" for d in docs) or None
    build["host"] = ", ".join(sorted({d["build"].get("host") or "?" for d in docs}))
    return {"schema": SCHEMA, "build": build, "settings": base_settings, "seconds": seconds,
            "programs": dict(sorted(programs.items()))}


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message + " (--help for the options)")


def main(argv: list[str]) -> int:
    ap = Parser(prog="clicorpus merge", description=__doc__.split("\n\n")[0])
    ap.add_argument("shards", nargs="+", metavar="SHARD.json")
    ap.add_argument("-o", "--output", required=True, help="the joined set to write")
    try:
        args = ap.parse_args(argv)
        outputs.check(args.output, {".json"})
        docs = [load(p) for p in args.shards]
        doc = merge(docs, args.shards)
        outputs.write_all([(args.output, json.dumps(doc, indent=1, sort_keys=True) + "\n")], prefix=".merge-")
    except (BadInput, context.Unreadable, outputs.OutputError) as e:
        print(f"merge: {e}", file=sys.stderr)
        return 2
    print(f"merge: {len(docs)} shards, {len(doc['programs'])} programs -> {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
