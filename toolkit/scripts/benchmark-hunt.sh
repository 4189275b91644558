#!/bin/bash
# What hunting and triage cost (a benchmark to run by hand, not a test):
#   - clicorpus hunt over the whole corpus, a build against itself, -j 2:
#     program runs per second, against the runner's --floor (every case's
#     program run one after another, nothing judged) in runs per second;
#   - clicorpus triage on the stand-in gcc (tests/triage/standin.py):
#     seconds to the bisection's result, to the report, and the reduced size.
#
#   toolkit/scripts/benchmark-hunt.sh [BUILD-FOLDER] [TRIAGE-BUDGET-SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
budget=${2:-300}
runner=${CLICORPUS_RUNNER:-$build/toolkit/clicorpus-cases}
[ -x "$runner" ] || { echo "benchmark-hunt: $runner: no runner (build first)" >&2; exit 2; }
[ -d "$build/bin" ] || { echo "benchmark-hunt: $build/bin: no programs" >&2; exit 2; }
export CLICORPUS_RUNNER=$runner
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

floor=$("$runner" --bin "$build/bin" --floor 2>&1 | grep '^floor:')
read -r n s <<<"$(sed -E 's/^floor: ([0-9]+) programs run in ([0-9.]+) s.*/\1 \2/' <<<"$floor")"
floor_rate=$(awk -v n="$n" -v s="$s" 'BEGIN { printf "%.1f", n / s }')
echo "floor: $n runs in $s s: $floor_rate runs/s (one after another)"

line=$(/usr/bin/python3 "$root/toolkit/clicorpus/hunt.py" --a "$build/bin" --b "$build/bin" --seeds 0-1 \
       --per-seed 4 -j 2 --budget 600 -o "$tmp/findings" 2>/dev/null | grep '^hunt:')
rate=$(sed -E 's/.*\(([0-9.]+) runs\/s\).*/\1/' <<<"$line")
echo "$line"
awk -v h="$rate" -v f="$floor_rate" 'BEGIN { printf "hunt -j 2: %.1f runs/s, %.2f x the floor'"'"'s rate (the floor is %.2f x faster)\n", h, h / f, f / h }'

start=$(date +%s.%N)
/usr/bin/python3 "$root/toolkit/clicorpus/triage.py" arg_echo_02.pairs_then_unknown_tenth \
  --cc "$root/tests/triage/fake-gcc" --flags=-O2 --budget "$budget" -o "$tmp/report" 2>"$tmp/triage.log" || true
end=$(date +%s.%N)
grep -E 'bisect: \{|report:' "$tmp/triage.log" | sed 's/^clicorpus triage: //'
awk -v a="$start" -v b="$end" 'BEGIN { printf "triage (fake-gcc, budget '"$budget"' s): %.1f s in all\n", b - a }'
echo "reduced: $(wc -c <"$tmp/report/reduced.cpp") bytes from $(wc -c <"$tmp/report/original.cpp")"
