#!/usr/bin/env bash
# Runs clang-tidy (with the checked-in .clang-tidy) and cppcheck over every
# program of the corpus and fails on any finding of either.
#
#   toolkit/scripts/analyse.sh [BUILD_DIR]
#
# BUILD_DIR (default build/analyse) is configured without the test runner only
# to get a compile_commands.json that lists exactly the programs; nothing is
# built. Environment: ANALYSE_JOBS (parallel runs, default 2), CLANG_TIDY and
# CPPCHECK (the tools, default clang-tidy and cppcheck).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/analyse}
jobs=${ANALYSE_JOBS:-2}
clang_tidy=${CLANG_TIDY:-clang-tidy}
cppcheck=${CPPCHECK:-cppcheck}

cd "$root"
cmake -S . -B "$build" -G Ninja -DCLICORPUS_TESTS=OFF >/dev/null

# The programs, as the compile database names them.
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort)
if [ "${#sources[@]}" -eq 0 ]; then
    echo "analyse: no program sources in $build/compile_commands.json" >&2
    exit 2
fi

status=0

echo "clang-tidy: ${#sources[@]} programs, $("$clang_tidy" --version | sed -n 's/.*LLVM version \(.*\)/\1/p')"
# One file at a time, each one's report printed whole so that the two parallel
# runs do not interleave; the "N warnings generated." counts go (what NOLINT
# suppressed is counted there too), the findings and their notes stay.
tidy_one() {
    local out rc=0
    out=$("$clang_tidy" -p "$build" --quiet "$1" 2>&1) || rc=$?
    out=$(grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' <<<"$out" || true)
    if [ -n "$out" ]; then
        printf '%s\n' "$out"
    fi
    [ "$rc" -eq 0 ]
}
export -f tidy_one
export clang_tidy build
tidy_rc=0
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' tidy || tidy_rc=$?
if [ "$tidy_rc" -ne 0 ]; then
    echo "clang-tidy: findings above (status $tidy_rc)"
    status=1
else
    echo "clang-tidy: clean"
fi

echo "cppcheck: ${#sources[@]} programs, $("$cppcheck" --version)"
if ! "$cppcheck" -j "$jobs" -q --std=c++20 --language=c++ --library=posix \
    --enable=warning,style,performance,portability --inconclusive \
    --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
    "${sources[@]}" 2>&1; then
    echo "cppcheck: findings above"
    status=1
else
    echo "cppcheck: clean"
fi

exit "$status"
