#!/usr/bin/env bash
# ./keru fuzz NAME SECONDS [libFuzzer options...]: one fuzzer for a longer run. The corpus it
# grows stays in build/fuzz/corpus/NAME for the next run; failing inputs land in
# build/fuzz/artifacts/NAME (copy one into the fuzzer's corpus/ directory to keep it as a seed).
set -euo pipefail
source "$KERU_ROOT/Tools/keru.d/common.bash"
(($# >= 2)) || keru_usage_error fuzz "takes a fuzzer's NAME and SECONDS"
[[ $1 =~ ^[a-z0-9_-]+$ ]] || keru_usage_error fuzz "'$1' is no fuzzer name"
[[ $2 =~ ^[0-9]{1,7}$ ]] || keru_usage_error fuzz "SECONDS must be a number, not '$2'"
# The fuzzers the tree declares (keru_fuzzer(NAME ...) in Fuzz/*/CMakeLists.txt), known
# before anything is built.
known=$(sed -n 's/^keru_fuzzer(\([a-z0-9_-]*\).*/\1/p' "$KERU_ROOT"/Fuzz/*/CMakeLists.txt | sort)
grep -qx -- "$1" <<<"$known" ||
  keru_usage_error fuzz "there is no fuzzer '$1' (the fuzzers: $(echo $known))"
source "$KERU_ROOT/Tools/keru.d/fuzzing.bash"

build_fuzzers
name=$1 seconds=$2
shift 2
run_fuzzer "$name" "$seconds" "$fuzz_build/corpus/$name" "$@"
