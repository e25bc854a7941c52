#!/usr/bin/env bash
# ./keru fuzz NAME SECONDS [libFuzzer options...]: one fuzzer for a longer run. The corpus it
# grows stays in build/fuzz/corpus/NAME for the next run; failing inputs land in
# build/fuzz/artifacts/NAME (copy one into the fuzzer's corpus/ directory to keep it as a seed).
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/fuzzing.bash"

build_fuzzers
if (($# < 2)) || ! [[ $2 =~ ^[0-9]+$ ]]; then
  die "usage: ./keru fuzz NAME SECONDS [libFuzzer options...]; fuzzers: $(fuzzer_names | tr '\n' ' ')"
fi
name=$1 seconds=$2
shift 2
run_fuzzer "$name" "$seconds" "$fuzz_build/corpus/$name" "$@"
