#!/usr/bin/env bash
# Builds the programs with gcc and clang at -O0, -O2 and -O3, with
# AddressSanitizer + UndefinedBehaviorSanitizer and with MemorySanitizer, and
# for aarch64 and riscv64, runs every reference case against each build (the
# cross builds under qemu-user), then runs every case once more under
# valgrind memcheck. The link-time optimised, profile-guided, static and
# hardened builds run when asked for by name. Beside the logs,
# build/matrix/grid.md and grid.html show every program against every build
# (from the runner's JUnit XML).
#
#   tests/tools/matrix.sh [builds...]     default: all of them, then valgrind
#
# Builds: the programs-only configure presets of CMakePresets.json (gcc-O0
# gcc-O2 gcc-O3 clang-O0 clang-O2 clang-O3 sanitize-programs), each in
# build/matrix/<preset>; msan, aarch64 and riscv64, and lto-gcc lto-clang
# pgo-gcc pgo-clang static hardened, the presets of those names in
# build/<preset> (their programs and fault library; pgo-* build trains its
# profile as it builds); and valgrind (the default build under memcheck).
# The runner comes from the default preset. The cases of one build run in
# two shards side by side. Exits non-zero if any case fails anywhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
all=(gcc-O0 gcc-O2 gcc-O3 clang-O0 clang-O2 clang-O3 sanitize-programs msan aarch64 riscv64 valgrind)
# Built with their own presets, as msan and the cross builds; not in the default list.
own=(msan aarch64 riscv64 lto-gcc lto-clang pgo-gcc pgo-clang static hardened)
builds=("$@")
((${#builds[@]})) || builds=("${all[@]}")

cmake --preset default >/dev/null
cmake --build --preset default
runner=$root/build/default/tests/clicorpus-cases
shards=2

# Runs every case against the programs in $1, with the runner options that follow.
run_cases() {
  local bin=$1 log=$2
  shift 2
  local pids=() status=0
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$runner" --bin "$bin" "$@" \
      --gtest_output="xml:${log%.log}-$i.xml" >"$log.$i" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  # The counts of each shard, and the name of every failed case.
  grep -h -E '^\[  (PASSED|SKIPPED|FAILED) *\] [0-9]' "$log".* || true
  grep -h -E '^\[  FAILED  \] [a-zA-Z_0-9]+\.[a-zA-Z_0-9]+$' "$log".* | sort -u || true
  return $status
}

failed=()
grid=()
for build in "${builds[@]}"; do
  dir=$root/build/matrix/$build
  echo "== $build"
  if [[ $build == valgrind ]]; then
    # The default build's programs, each run under memcheck: any error, or
    # memory definitely lost, fails the case. A child ending with _exit keeps
    # its unflushed output unflushed only without libc's exit-time cleanup.
    bin=$root/build/default/bin
    opts=(--wrap "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite --run-libc-freeres=no"
          --timeout-scale 10)
  elif [[ " ${own[*]} " == *" $build "* ]]; then
    # Their own presets: programs and fault library built for them, and
    # for aarch64 and riscv64 the wrapper that runs them under qemu-user.
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build"
    bin=$root/build/$build/bin
    opts=(--faults "$root/build/$build/tests/libclicorpus-faults.so")
    if [[ $build == aarch64 || $build == riscv64 ]]; then
      opts+=(--wrap "qemu-$build -L /usr/$build-linux-gnu -E LD_PRELOAD={preload} -0 {argv0} {program}"
             --timeout-scale 3)
    fi
  else
    cmake --preset "$build" >/dev/null || { echo "unknown build: $build (one of: ${all[*]} ${own[*]:3})" >&2; exit 2; }
    cmake --build "$dir"
    bin=$dir/bin
    opts=()
  fi
  mkdir -p "$dir"
  rm -f "$dir"/cases.log.* "$dir"/cases-*.xml
  if ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_cases "$bin" "$dir/cases.log" "${opts[@]}"; then
    echo "   $build: every case passed"
  else
    echo "   $build: FAILED (logs: $dir/cases.log.*)"
    failed+=("$build")
  fi
  xml=("$dir"/cases-*.xml)
  grid+=("$build=$(IFS=,; echo "${xml[*]}")")
done

tests/tools/matrix-grid.py "$root/build/matrix" "${grid[@]}" || true

if ((${#failed[@]})); then
  echo "failed builds: ${failed[*]}"
  exit 1
fi
echo "every case passed in: ${builds[*]}"
