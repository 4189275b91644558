#!/usr/bin/env bash
# How fast measuring and comparing are, as medians of three rounds:
#
#   toolkit/scripts/benchmark-measure.sh [--build DIR] [--rounds N]
#
# - the static part of a result set (every program): seconds;
# - a whole result set (every metric: static part, timed runs, peak memory,
#   every case judged, instructions under callgrind at every size), as
#   `clicorpus measure` makes it by default: seconds;
# - the timed runs (every typical case and every workload at its default
#   size, three times, one runner a time) against the floor measured in the
#   same run, interleaved with them (measure --floor): the runner's --floor
#   over the same cases, i.e. the same program invocations started one after
#   another from a plain loop by posix_spawn (arguments, standard input and
#   environment as for the case, output drained, end waited for by wait4),
#   every case's folder laid out beforehand and not timed, nothing judged or
#   reported; as a ratio;
# - for scale, the floor against the programs alone: the sum of every timed
#   run's own wall time (from just before its start until it was seen to end);
# - comparing two whole result sets (this round's and the last one's), every format (text, Markdown, CSV, HTML with
#   its plots) written by one compare: seconds.
# Each round starts with the load average, since these machines are shared.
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
[[ -x $build/toolkit/clicorpus-cases ]] || { echo "$build is not built (no toolkit/clicorpus-cases)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN {print a - b}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "build $build, $rounds rounds"
printf '%-6s %6s %9s %9s %10s %9s %9s %11s %13s %10s\n' round load static/s fullset/s programs/s floor/s timed/s \
  timed/floor floor/programs compare/s
statics=() fulls=() ratios=() setups=() compares=()
for ((r = 1; r <= rounds; r++)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  t0=$(now)
  toolkit/clicorpus/measure.py --build "$build" -o "$tmp/full.json" >/dev/null 2>&1
  full=$(sub "$(now)" "$t0")
  t0=$(now)
  toolkit/clicorpus/measure.py --build "$build" --static-only -o "$tmp/static.json" >/dev/null
  s=$(sub "$(now)" "$t0")
  toolkit/clicorpus/measure.py --build "$build" --repeat 3 --correctness none --instructions none --sizes default --floor \
    -o "$tmp/timed.json" >/dev/null
  read -r p f t < <(/usr/bin/python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))["seconds"]
print(s["programs"], s["floor"], s["timed_runs"])' "$tmp/timed.json")
  ratio=$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')
  setup=$(awk -v a="$f" -v b="$p" 'BEGIN {print a / b}')
  # Two whole sets: this round's and the last one's (the first round's with itself).
  [[ -e $tmp/last.json ]] || cp "$tmp/full.json" "$tmp/last.json"
  t0=$(now)
  toolkit/clicorpus/compare.py "$tmp/last.json" "$tmp/full.json" -o "$tmp/out.txt" -o "$tmp/out.md" \
    -o "$tmp/out.csv" -o "$tmp/out.html" || true
  c=$(sub "$(now)" "$t0")
  cp "$tmp/full.json" "$tmp/last.json"
  statics+=("$s") fulls+=("$full") ratios+=("$ratio") setups+=("$setup") compares+=("$c")
  printf '%-6s %6s %9.2f %9.2f %10.2f %9.2f %9.2f %11.2f %13.2f %10.2f\n' "$r" "$load" "$s" "$full" "$p" "$f" "$t" "$ratio" \
    "$setup" "$c"
done
printf 'medians: static part %.2f s; a whole result set %.1f s; timed runs %.2f x the floor (the floor %.2f x the programs alone); compare, all four formats %.2f s\n' \
  "$(median "${statics[@]}")" "$(median "${fulls[@]}")" "$(median "${ratios[@]}")" "$(median "${setups[@]}")" \
  "$(median "${compares[@]}")"
