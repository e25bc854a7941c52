#!/usr/bin/env bash
# Test stage: every fuzzer for a bounded run from its seed corpus, side by side (at most
# KERU_JOBS at once), about a minute of wall-clock time in all (KERU_FUZZ_SECONDS changes the
# budget). Inputs found on the way are dropped afterwards, so every run starts alike; a failing
# input is kept in build/fuzz/artifacts/NAME.
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/fuzzing.bash"

build_fuzzers
mapfile -t names < <(fuzzer_names)
((${#names[@]} > 0)) || die "no fuzzers built"
budget=${KERU_FUZZ_SECONDS:-60}
slots=${KERU_JOBS:-1}
((slots >= 1)) || slots=1
batches=$(((${#names[@]} + slots - 1) / slots))
seconds=$((budget / batches))
((seconds >= 5)) || seconds=5

scratch=$(mktemp -d)
# Each fuzzer runs in a process group of its own; whatever ends this stage (a Ctrl-C among
# others) ends them all.
stop_fuzzers() {
  local job
  for job in $(jobs -p); do kill -- "-$job" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_fuzzers EXIT
trap 'exit 130' INT TERM
set -m
echo "keru: fuzzing ${names[*]} for ${seconds}s each"
running=0
for name in "${names[@]}"; do
  if ((running == slots)); then
    wait -n || true
    running=$((running - 1))
  fi
  (
    status=0
    run_fuzzer "$name" "$seconds" "$scratch/$name" >"$scratch/$name.log" 2>&1 || status=$?
    echo "$status" >"$scratch/$name.status"
  ) &
  running=$((running + 1))
done
wait

failed=()
for name in "${names[@]}"; do
  if [[ $(cat "$scratch/$name.status" 2>/dev/null) == 0 ]]; then
    echo "keru: fuzzer $name: $(grep -E '^Done' "$scratch/$name.log" || echo 'done')"
  else
    echo "keru: fuzzer $name FAILED:" >&2
    tail -n 40 "$scratch/$name.log" >&2
    failed+=("$name")
  fi
done
((${#failed[@]} == 0)) || die "fuzzers failed: ${failed[*]} (inputs in $fuzz_build/artifacts/)"
