#!/usr/bin/env bash
# The released images do not change when their debug twins are built beside them.
#
#   twin-identity-test.sh --source DIR --images DIR --work DIR
#
# Builds the images of the source tree DIR once more, with KERU_DEBUG_TWINS off, into WORK
# and compares every image with the one in --images (a build with twins, up to date).
set -uo pipefail

source= images= work=
while (($# > 0)); do
  case $1 in
    --source) source=$2 ;;
    --images) images=$2 ;;
    --work) work=$2 ;;
    *) echo "twin-identity-test: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
fail() { echo "FAILED: $*"; exit 1; }

[[ -d $images/debug ]] || fail "$images has no debug twins to compare against"
cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/ImageToolchain.cmake" \
  -DKERU_DEBUG_TWINS=OFF > "$work.configure.log" 2>&1 || { cat "$work.configure.log"; fail "configure"; }
cmake --build "$work" -j 4 > "$work.build.log" 2>&1 || { tail -n 30 "$work.build.log"; fail "build"; }
[[ ! -e $work/debug ]] || fail "the build without twins made $work/debug"

compared=0
for baseline in "$work"/*.efi; do
  [[ -f $baseline ]] || continue
  name=${baseline##*/}
  [[ -f $images/$name ]] || fail "$images/$name is missing"
  [[ -f $images/debug/$name ]] || fail "$images/debug/$name (its twin) is missing"
  cmp "$baseline" "$images/$name" || fail "$name differs: rebuild $images if its sources changed"
  echo "$name: $(stat -c %s "$baseline") bytes, identical"
  compared=$((compared + 1))
done
((compared > 0)) || fail "no image was built"
echo "released images identical without debug twins ($compared compared)"
