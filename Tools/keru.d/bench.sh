#!/usr/bin/env bash
# ./keru bench: one table of the project's speed and size, each figure beside its baseline from
# the same run. Instruction counts per call come from valgrind's callgrind, times from Google
# Benchmark; Bench/README.md explains how to read it.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
cd "$KERU_ROOT"
(($# == 0)) || keru_usage_error bench "takes no arguments, not '$*'"

ensure_verb_packages bench

# The images as ./keru build makes them, then the bench executables (the test core for the
# in-image counts is built by bench-images.bash).
quietly cmake --preset images
quietly cmake --build --preset images -j "$KERU_JOBS"
quietly cmake --preset bench
quietly cmake --build --preset bench --target keru_benches -j "$KERU_JOBS"

scratch=$(mktemp -d)
# The in-image counts boot their machines side by side in the background: whatever ends the
# bench (a Ctrl-C among others) stops their harnesses, which stop their emulators.
# (Under set -e a failing kill, with no job left, would end the trap, and so the bench, with
# its status.)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

fast_strings() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
  local found=()
  [[ " $flags " == *" erms "* ]] && found+=(ERMS)
  [[ " $flags " == *" fsrm "* ]] && found+=(FSRM)
  ((${#found[@]})) && echo "${found[*]}" || echo "none"
}

echo "KERU bench: instructions per call (callgrind) and median ns per call (Google Benchmark)"
echo "  ours: clang++-14 -Os as in the images; base: glibc $(ldd --version | head -n1 | awk '{print $NF}')"
echo "  cpu: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); fast strings: $(fast_strings)"

status=0
first=1
for bench in $(find build/bench/Bench -type f -name 'keru_bench_*' -perm -u+x | sort); do
  name=$(basename "$bench")
  # Every symbol bound at start-up, so that lazy binding never lands inside a count.
  LD_BIND_NOW=1 valgrind --tool=callgrind --callgrind-out-file="$scratch/$name" \
    "$bench" --instructions >"$scratch/$name.log" 2>&1 ||
    { cat "$scratch/$name.log" >&2; die "$name failed under callgrind"; }
  options=()
  ((first)) && options=(--images "$KERU_IMAGE_DIR")
  first=0
  "$bench" --table "$scratch/$name" "${options[@]}" || status=1
done

source "$KERU_ROOT/Tools/keru.d/bench-images.bash"
print_in_image_counts "$scratch" || status=1
exit $status
