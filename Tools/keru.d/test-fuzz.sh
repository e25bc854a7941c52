#!/usr/bin/env bash
# Test stage: every fuzzer for a bounded run, about a minute in all, starting from its seed
# corpus. Inputs found on the way are dropped afterwards, so every run starts alike.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/fuzzing.bash"

build_fuzzers
mapfile -t names < <(fuzzer_names)
((${#names[@]} > 0)) || die "no fuzzers built"
budget=${KERU_FUZZ_SECONDS:-60}
seconds=$((budget / ${#names[@]}))
((seconds >= 5)) || seconds=5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for name in "${names[@]}"; do
  echo "keru: fuzzing $name for ${seconds}s"
  if ! run_fuzzer "$name" "$seconds" "$scratch/$name" >"$scratch/$name.log" 2>&1; then
    tail -n 40 "$scratch/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^Done' "$scratch/$name.log" || true
  fi
done
((${#failed[@]} == 0)) || die "fuzzers failed: ${failed[*]} (inputs in $fuzz_build/artifacts/)"
