#!/usr/bin/env bash
# How fast measuring and comparing are, as medians of three rounds:
#
#   tests/tools/benchmark-measure.sh [--build DIR] [--rounds N]
#
# - the static part of a result set (every program): seconds;
# - the timed runs (every typical case and every workload at its default
#   size, three times) against a floor measured in the same round: the same
#   programs started with the same arguments, files and standard input from a
#   plain loop (posix_spawn and wait4, output to /dev/null), as a ratio;
# - comparing two result sets in every format: seconds.
# The build must be made (default: build/default).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/default
rounds=3
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--rounds N]" >&2; exit 2 ;;
  esac
done
[[ -x $build/tests/clicorpus-cases ]] || { echo "$build is not built (no tests/clicorpus-cases)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN {print a - b}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The plain loop: the typical cases' and default workloads' invocations,
# each laid out once in a folder of its own, run REPEAT times one after another.
cat > "$tmp/loop.py" <<'EOF'
import json, os, sys, time
bin_dir, repeat = os.path.abspath(sys.argv[1]), int(sys.argv[2])
sys.argv = ["measure"]
src = open("tests/tools/measure").read()
m = {"__file__": os.path.abspath("tests/tools/measure"), "__name__": "loop"}
exec(compile(src, "measure", "exec"), m)
cat = {p["name"]: p for p in json.load(open("tests/catalogue.json"))["programs"]}
raw = m["load_case_files"]("tests/cases")
typical = {p: raw[(p, cat[p]["typical"])] for p in cat}
work, _ = m["workload_cases"](cat, sorted(cat), typical, "default")
cases = [dict(c, program=p) for p, c in typical.items()] + [c for cs in work.values() for c in cs]

def data(b, where):
    if isinstance(b, str): return b.replace("${WORK}", where).encode()
    if isinstance(b, list): return b"".join(data(x, where) for x in b)
    if "hex" in b: return bytes.fromhex(b["hex"].replace(" ", ""))
    return data(b["repeat"], where) * b["count"]

root = os.environ["LOOP_DIR"]
runs = []
for n, c in enumerate(cases):
    where = os.path.join(root, str(n)); os.makedirs(where)
    for path, f in (c.get("files") or {}).items():
        full = os.path.join(where, path); os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(f, dict) and "dir" in f: os.makedirs(full, exist_ok=True)
        elif isinstance(f, dict) and "symlink" in f: os.symlink(data(f["symlink"], where), full)
        elif isinstance(f, dict) and "sparse" in f: open(full, "wb").truncate(f["sparse"])
        else:
            open(full, "wb").write(data(f["content"] if isinstance(f, dict) and "content" in f else f, where))
            if isinstance(f, dict) and "mode" in f: os.chmod(full, int(f["mode"], 8))
    stdin = os.path.join(root, f"{n}.in")
    open(stdin, "wb").write(data(c["stdin"], where) if "stdin" in c else b"")
    args = [data(a, where) for a in c.get("args", [])]
    runs.append((os.path.join(bin_dir, c["program"]), [c["program"].encode()] + args, where, stdin,
                 c.get("stdout_limit")))
null = os.open("/dev/null", os.O_WRONLY)
t0 = time.monotonic()
for _ in range(repeat):
    for exe, argv, where, stdin, limit in runs:
        fd = os.open(stdin, os.O_RDONLY)
        os.chdir(where)
        out = os.pipe() if limit is not None else (None, null)  # a program that writes until its reader leaves
        pid = os.posix_spawn(exe, argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, fd, 0), (os.POSIX_SPAWN_DUP2, out[1], 1), (os.POSIX_SPAWN_DUP2, null, 2)],
            setpgroup=0)
        os.close(fd)
        if limit is not None:
            os.close(out[1])
            got = 0
            while got < limit:
                b = os.read(out[0], limit - got)
                if not b: break
                got += len(b)
            os.close(out[0])
        os.wait4(pid, 0)
print(time.monotonic() - t0)
EOF

echo "build $build, $rounds rounds"
printf '%-6s %9s %9s %9s %7s %10s\n' round static/s floor/s timed/s ratio compare/s
statics=() ratios=() compares=()
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  tests/tools/measure --build "$build" --static-only -o "$tmp/static.json" >/dev/null
  s=$(sub "$(now)" "$t0")
  rm -rf "$tmp/loop"; mkdir "$tmp/loop"
  f=$(LOOP_DIR=$tmp/loop /usr/bin/python3 "$tmp/loop.py" "$build/bin" 3)
  tests/tools/measure --build "$build" --repeat 3 --correctness none --instructions none --sizes default \
    -o "$tmp/timed.json" >/dev/null
  t=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["seconds"]["timed_runs"])' "$tmp/timed.json")
  ratio=$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')
  t0=$(now)
  for format in text markdown csv html; do
    tests/tools/compare "$tmp/timed.json" "$tmp/static.json" --format "$format" -o "$tmp/out.$format" || true
  done
  c=$(sub "$(now)" "$t0")
  statics+=("$s") ratios+=("$ratio") compares+=("$c")
  printf '%-6s %9.2f %9.2f %9.2f %7.2f %10.2f\n' "$r" "$s" "$f" "$t" "$ratio" "$c"
done
printf 'medians: static part %.2f s; timed runs %.2f x the plain loop; compare, all four formats %.2f s\n' \
  "$(median "${statics[@]}")" "$(median "${ratios[@]}")" "$(median "${compares[@]}")"
