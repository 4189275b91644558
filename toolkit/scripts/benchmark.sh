#!/usr/bin/env bash
# How long checking the corpus takes, as ratios to two floors measured in
# the same run, so that the machine's speed and load cancel out:
#   - trivial processes: /bin/true spawned once a case, one after another;
#   - the same invocations: every case's program run as for its case (its
#     arguments, environment and input, its output drained), one after
#     another from a plain loop, with every case's files laid out beforehand
#     and not timed (clicorpus-cases --floor): what the programs themselves
#     cost;
#   - and how well the machine starts processes in parallel: the trivial floor
#     split over N loops at once, against one loop. Where starting a process
#     takes a lock the processors share, this is above 1/N, and no -j N run of
#     programs that cost little more than their start can beat it.
#
#   toolkit/scripts/benchmark.sh [--preset NAME] [--rounds N] [--jobs N] [-- RUNNER OPTIONS]
#
# Measures, in each round: both floors; the preset's test step (ctest
# --preset NAME, as the README runs it); the runner alone, one case at a
# time (-j 1) and N at a time (-j N, default: the number of processors).
# Prints each round, then the median of each ratio. Options after -- go to
# the runner and its floor (e.g. --wrap "valgrind ..." with --gtest_filter to
# time a wrapped run of some cases; the floors then count the selected
# cases). The preset must be built.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=default
rounds=3
jobs=$(nproc)
while (($#)); do
  case $1 in
    --preset) preset=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--preset NAME] [--rounds N] [--jobs N] [-- RUNNER OPTIONS]" >&2; exit 2 ;;
  esac
done
runner=build/$preset/toolkit/clicorpus-cases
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
floor_n() {
  local k
  for ((k = 0; k < jobs; k++)); do
    (for ((i = k; i < cases; i += jobs)); do /bin/true; done) &
  done
  wait
}

echo "preset $preset, $cases tests, $rounds rounds, -j $jobs"
printf '%-6s %8s %8s %8s %8s %8s %8s | %7s %7s %7s %7s %7s\n' round true/s same/s ctest/s 'j1/s' "j$jobs/s" "true$jobs/s" \
  ctest/t j1/same "j$jobs/same" "j$jobs/j1" "true$jobs/t"
declare -a r_ctest r_j1 r_jn r_par r_spawn
for ((r = 1; r <= rounds; r++)); do
  t=$(seconds floor)
  tn=$(seconds floor_n)
  # The floor's own time: the loop alone, its folders laid out beforehand.
  s=$("$runner" --floor "$@" 2>/dev/null | sed -n 's/^floor: [0-9]* programs run in \([0-9.]*\) s.*/\1/p')
  c=nan
  ((with_ctest)) && c=$(seconds ctest --preset "$preset")
  u1=$(seconds "$runner" -j 1 "$@")
  un=$(seconds "$runner" -j "$jobs" "$@")
  r_ctest+=("$(ratio "$c" "$t")") r_j1+=("$(ratio "$u1" "$s")") r_jn+=("$(ratio "$un" "$s")") r_par+=("$(ratio "$un" "$u1")")
  r_spawn+=("$(ratio "$tn" "$t")")
  printf '%-6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f | %7.2f %7.2f %7.2f %7.2f %7.2f\n' "$r" "$t" "$s" "$c" "$u1" "$un" "$tn" \
    "${r_ctest[-1]}" "${r_j1[-1]}" "${r_jn[-1]}" "${r_par[-1]}" "${r_spawn[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf 'medians: test step %.2f x the trivial floor; runner -j 1 %.2f x and -j %s %.2f x the same invocations; -j %s in %.2f x the time of -j 1 (the trivial floor in %s loops at once: %.2f x one loop)\n' \
  "$(median "${r_ctest[@]}")" "$(median "${r_j1[@]}")" "$jobs" "$(median "${r_jn[@]}")" "$jobs" "$(median "${r_par[@]}")" \
  "$jobs" "$(median "${r_spawn[@]}")"
