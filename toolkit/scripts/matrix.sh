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
#   clicorpus matrix [-j N] [builds...]     default: all of them, then valgrind
#
# -j N: N jobs for every build, and the runner runs N cases at a time
# (default: the build tool's own choice, and as many cases as processors).
#
# Builds: the programs-only configure presets of CMakePresets.json (gcc-O0
# gcc-O2 gcc-O3 clang-O0 clang-O2 clang-O3 sanitize-programs); msan, aarch64
# and riscv64, and lto-gcc lto-clang pgo-gcc pgo-clang static hardened, the
# presets of those names (their programs and fault library; a pgo-* build
# trains its profile as it builds);
# each built in build/<preset>; and valgrind (the default build under
# memcheck). The logs and the runner's XML of each go to build/matrix/<build>.
# The runner comes from the default preset; one process runs the cases of a
# build, as many at a time as -j says (the runner's -j). Exits non-zero if any case
# fails anywhere, 2 on a bad option or an unknown build.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
all=(gcc-O0 gcc-O2 gcc-O3 clang-O0 clang-O2 clang-O3 sanitize-programs msan aarch64 riscv64 valgrind)
# Built with their own presets, as msan and the cross builds; not in the default list.
own=(msan aarch64 riscv64 lto-gcc lto-clang pgo-gcc pgo-clang static hardened)
usage="usage: clicorpus matrix [-j N] [builds...]"
# Options may come before or after the builds; everything is checked before
# anything is built.
jobs=
builds=()
while (($#)); do
  case $1 in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    -j) (($# >= 2)) || { echo "matrix: -j needs a number ($usage)" >&2; exit 2; }; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --) shift; builds+=("$@"); break ;;
    -*) echo "matrix: unknown option: $1 ($usage)" >&2; exit 2 ;;
    *) builds+=("$1"); shift ;;
  esac
done
if [[ -n $jobs && ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "matrix: -j takes a positive number, not '$jobs'" >&2
  exit 2
fi
((${#builds[@]})) || builds=("${all[@]}")
known=" ${all[*]} ${own[*]} "
for build in "${builds[@]}"; do
  [[ $known == *" $build "* ]] || { echo "matrix: unknown build: $build (one of: ${all[*]} ${own[*]:3})" >&2; exit 2; }
done
build_jobs=(${jobs:+-j "$jobs"})
shards=1           # one process: the runner runs its cases -j at a time itself
jobs=${jobs:-$(nproc)}
echo "matrix: ${#builds[@]} builds: ${builds[*]}; the default build's runner first"

cmake --preset default >/dev/null
cmake --build --preset default "${build_jobs[@]}"
runner=$root/build/default/toolkit/clicorpus-cases

# Runs every case against the programs in $1, with the runner options that follow.
run_cases() {
  local bin=$1 log=$2
  shift 2
  local pids=() status=0
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$runner" -j "$jobs" --bin "$bin" "$@" \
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
about=(--commit "$(git describe --always --dirty 2>/dev/null || echo unknown)")
done_builds=0
for build in "${builds[@]}"; do
  dir=$root/build/matrix/$build
  done_builds=$((done_builds + 1))
  echo "== $build ($done_builds of ${#builds[@]}, at ${SECONDS}s)"
  note=
  if [[ $build == valgrind ]]; then
    # The default build's programs, each run under memcheck: any error, or
    # memory definitely lost, fails the case. A child ending with _exit keeps
    # its unflushed output unflushed only without libc's exit-time cleanup.
    bin=$root/build/default/bin
    opts=(--wrap "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite --run-libc-freeres=no"
          --timeout-scale 10)
    note="valgrind memcheck"
    about+=(--build-dir "valgrind=$root/build/default")
  elif [[ " ${own[*]} " == *" $build "* ]]; then
    # Their own presets: programs and fault library built for them, and
    # for aarch64 and riscv64 the wrapper that runs them under qemu-user.
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build" "${build_jobs[@]}"
    bin=$root/build/$build/bin
    opts=(--faults "$root/build/$build/toolkit/libclicorpus-faults.so")
    if [[ $build == aarch64 || $build == riscv64 ]]; then
      opts+=(--wrap "qemu-$build -L /usr/$build-linux-gnu -E LD_PRELOAD={preload} -0 {argv0} {program}"
             --timeout-scale 3)
      note="qemu-$build"
    fi
  else
    cmake --preset "$build" >/dev/null
    cmake --build --preset "$build" "${build_jobs[@]}"
    bin=$root/build/$build/bin
    opts=()
  fi
  [[ $build == valgrind ]] || about+=(--build-dir "$build=$root/build/$build")
  [[ -z $note ]] || about+=(--note "$build=$note")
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

/usr/bin/python3 toolkit/clicorpus/matrix_grid.py "$root/build/matrix" "${about[@]}" "${grid[@]}" || true

if ((${#failed[@]})); then
  echo "failed builds: ${failed[*]}"
  exit 1
fi
echo "every case passed in: ${builds[*]}"
