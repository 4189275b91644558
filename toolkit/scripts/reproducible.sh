#!/usr/bin/env bash
# Builds the programs twice with a preset's flags, from two copies of the same
# source in two different places, and checks that every program comes out
# byte for byte the same.
#
#   toolkit/scripts/reproducible.sh [presets...]     default: default clang
#
# One build sits inside this source tree (build/reproducible/<preset>); the
# other builds a copy of the same files (the working tree as it is, tracked
# and untracked files that git does not ignore) in a temporary folder outside
# it, into a build folder beside that copy. Only the programs are built
# (-DCLICORPUS_TESTS=OFF). Exits non-zero naming every program whose bytes
# differ, or that one build made and the other did not.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
presets=("$@")
((${#presets[@]})) || presets=(default clang)

outside=$(mktemp -d "${TMPDIR:-/tmp}/clicorpus-reproducible.XXXXXX")
trap 'rm -rf "$outside"' EXIT
case $outside/ in "$root"/*) echo "temporary folder $outside is inside $root" >&2; exit 2 ;; esac

mkdir "$outside/src"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$outside/src" -xf -
state=$(git rev-parse --short HEAD)
[[ -z $(git status --porcelain) ]] || state+=" with uncommitted changes"
echo "source: $state, built in $root and in $outside/src"

# Configures and builds the programs of the source in the current folder into $2 with preset $1.
build() {
  cmake --preset "$1" -B "$2" -DCLICORPUS_TESTS=OFF >"$2.log" 2>&1 &&
    cmake --build "$2" >>"$2.log" 2>&1 ||
    { echo "   build of $2 failed:"; tail -n 20 "$2.log"; return 1; }
}

failed=()
for preset in "${presets[@]}"; do
  echo "== $preset"
  inside=$root/build/reproducible/$preset
  rm -rf "$inside"
  mkdir -p "$inside" "$outside/build"
  build "$preset" "$inside"
  (cd "$outside/src" && build "$preset" "$outside/build/$preset")

  differ=()
  while IFS= read -r name; do
    a=$inside/bin/$name b=$outside/build/$preset/bin/$name
    if [[ ! -f $a ]]; then
      differ+=("$name"); echo "   $name: built only outside the source tree"
    elif [[ ! -f $b ]]; then
      differ+=("$name"); echo "   $name: built only inside the source tree"
    elif ! cmp -s "$a" "$b"; then
      differ+=("$name"); echo "   $name: differs"
      # The usual cause: a folder's path written into the program.
      strings -a "$a" "$b" | grep -F -e "$root" -e "$outside" | sort -u | sed 's/^/      names /' || true
    fi
  done < <( (ls "$inside/bin"; ls "$outside/build/$preset/bin") | sort -u)

  if ((${#differ[@]})); then
    echo "   $preset: ${#differ[@]} programs differ: ${differ[*]}"
    failed+=("$preset")
  else
    echo "   $preset: every program is the same in both builds"
  fi
  rm -rf "$outside/build/$preset"
done

if ((${#failed[@]})); then
  echo "not reproducible with: ${failed[*]}"
  exit 1
fi
echo "reproducible with: ${presets[*]}"
