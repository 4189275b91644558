#!/usr/bin/env bash
# How long checking the corpus takes, as ratios to a floor measured in the
# same run: spawning as many trivial processes, one after another, as there
# are cases. The machine's speed and load cancel out of the ratios.
#
#   tests/tools/benchmark.sh [--preset NAME] [--rounds N] [-- RUNNER OPTIONS]
#
# Measures, in each round: the floor; the preset's test step (ctest --preset
# NAME, as the README runs it); the runner alone (one process, the cases one
# after another). Prints each round, then the median of each ratio. Options
# after -- go to the runner alone (e.g. --wrap "valgrind ..." with
# --gtest_filter to time a wrapped run of some cases; the floor then counts
# the selected cases). The preset must be built.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=default
rounds=3
while (($#)); do
  case $1 in
    --preset) preset=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--preset NAME] [--rounds N] [-- RUNNER OPTIONS]" >&2; exit 2 ;;
  esac
done
runner=build/$preset/tests/clicorpus-cases
[[ -x $runner ]] || { echo "$runner is not built: cmake --workflow --preset $preset" >&2; exit 2; }
with_ctest=1
(($#)) && with_ctest=0   # runner options change what the runner runs: the test step is not comparable

cases=$("$runner" --gtest_list_tests "$@" | grep -c '^  ')
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print (a == "nan" ? "nan" : a / b)}'; }
seconds() {
  local t0; t0=$(now)
  "$@" >/dev/null 2>&1 || echo "note: '$*' failed" >&2
  awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}'
}
floor() { for ((i = 0; i < cases; i++)); do /bin/true; done; }

echo "preset $preset, $cases tests, $rounds rounds"
printf '%-6s %9s %9s %7s %9s %7s\n' round floor/s ctest/s ratio runner/s ratio
ctest_ratios=() runner_ratios=()
for ((r = 1; r <= rounds; r++)); do
  f=$(seconds floor)
  c=nan
  ((with_ctest)) && c=$(seconds ctest --preset "$preset")
  u=$(seconds "$runner" "$@")
  cr=$(ratio "$c" "$f")
  ur=$(ratio "$u" "$f")
  ctest_ratios+=("$cr") runner_ratios+=("$ur")
  printf '%-6s %9.2f %9.2f %7.2f %9.2f %7.2f\n' "$r" "$f" "$c" "$cr" "$u" "$ur"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf 'median ratio to the floor: test step %.2f, runner alone %.2f\n' \
  "$(median "${ctest_ratios[@]}")" "$(median "${runner_ratios[@]}")"
