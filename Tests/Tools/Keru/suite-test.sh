#!/usr/bin/env bash
# ./keru test's own reporting (Tools/keru.d/suite.bash and ctest-lines.awk), on stand-in
# stages: the last line names every stage with its result, the stages after a failure as
# skipped; ctest's progress lines come out short, a parameterised test under its case's name.
#
#   suite-test.sh --root DIR
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/keru-suite.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A tree of stand-in stages: gdb sessions and format pass, the fuzzers fail.
mkdir -p "$work/Tools/keru.d"
echo 'exit 0' >"$work/Tools/keru.d/test-debug.sh"
echo 'exit 0' >"$work/Tools/keru.d/test-format.sh"
echo 'echo "a fuzzer found something"; exit 1' >"$work/Tools/keru.d/test-fuzz.sh"
echo 'echo "SANITIZERS RAN"; exit 0' >"$work/Tools/keru.d/test-sanitizers.sh"
echo 'echo "CLOSURE RAN"; exit 0' >"$work/Tools/keru.d/closure.sh"

# verdict_of: the suite over the stand-ins, the build and host suite stand-ins passing.
verdict_of() {
  (
    cd "$work" || exit 2
    KERU_ROOT=$root
    source "$root/Tools/keru.d/suite.bash"
    build_for_tests() { return 0; }
    host_suite() { stage_detail="827 tests"; return 0; }
    run_test_suite
  )
}
output=$(verdict_of 2>&1)
status=$?
last=$(tail -n 1 <<<"$output")
want="keru test: FAILED: build passed, host suite passed (827 tests), gdb sessions passed, format passed, fuzzers FAILED, sanitizers skipped, closure skipped"
[[ $last == "$want" ]] || fail "the verdict line is '$last', not '$want'"
((status == 1)) || fail "a failed stage gave status $status, not 1"
[[ $output == *"SANITIZERS RAN"* || $output == *"CLOSURE RAN"* ]] && fail "a stage ran after the failure"

# All passing.
echo 'exit 0' >"$work/Tools/keru.d/test-fuzz.sh"
output=$(verdict_of 2>&1) || fail "all stages passing gave status $?"
last=$(tail -n 1 <<<"$output")
want="keru test: passed: build passed, host suite passed (827 tests), gdb sessions passed, format passed, fuzzers passed, sanitizers passed, closure passed"
[[ $last == "$want" ]] || fail "the verdict line is '$last', not '$want'"

# ctest's lines, as CTest prints them, on an 80-column terminal: the names padded to 52
# columns at most, a longer one followed by two blanks.
shown=$(awk -v width=80 -f "$root/Tools/keru.d/ctest-lines.awk" <<'LINES'
        Start 882: Facs/WakingVectorTest.ChoiceFollowsTheFacs/Version2Flags7  # GetParam() = Version2Flags7
814/827 Test #882: Facs/WakingVectorTest.ChoiceFollowsTheFacs/Version2Flags7  # GetParam() = Version2Flags7 ..................................................................................................   Passed    0.02 sec
  5/827 Test   #3: platform.boot.pc ...........................................................................***Failed  Required regular expression not found. Regex=[passed]  1.23 sec
100% tests passed, 0 tests failed out of 827
LINES
)
echo "$shown"
expected=$'  814/827 Facs/WakingVectorTest.ChoiceFollowsTheFacs/Version2Flags7  passed 0.02 s\n    5/827 platform.boot.pc                                      FAILED: Required regular expression not found. Regex=[passed] 1.23 s\n100% tests passed, 0 tests failed out of 827'
[[ $shown == "$expected" ]] || fail "the ctest lines came out as:"$'\n'"$shown"
((failures == 0)) || exit 1
echo "keru test's report: every stage named with its result, short per-test lines"
