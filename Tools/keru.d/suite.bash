# ./keru test (sourced by ./keru): every stage in turn, the build, the host suite, the
# further stages Tools/keru.d/test-*.sh and the closure check; the first that fails skips
# the rest, and the last line names every stage with its result.

# The name each stage goes by in the verdict.
declare -A stage_label=([test-debug.sh]="gdb sessions" [test-format.sh]=format
                        [test-fuzz.sh]=fuzzers [test-sanitizers.sh]=sanitizers)
stage_results=() stage_failed=0

# run_stage LABEL COMMAND...: runs COMMAND unless a stage failed before; notes the result,
# with what the stage left in stage_detail.
run_stage() {
  local label=$1
  shift
  if ((stage_failed)); then
    stage_results+=("$label skipped")
    return 0
  fi
  stage_detail=
  if "$@"; then
    stage_results+=("$label passed${stage_detail:+ ($stage_detail)}")
  else
    stage_results+=("$label FAILED${stage_detail:+ ($stage_detail)}")
    stage_failed=1
  fi
}

# The width the per-test lines may take: the terminal's, else 100.
terminal_width() {
  local columns=
  [[ -t 1 ]] && columns=$(stty size 2>/dev/null </dev/tty | cut -d' ' -f2)
  [[ $columns =~ ^[0-9]+$ ]] || columns=${COLUMNS:-100}
  echo "$columns"
}

# ctest_stage PRESET ARGUMENTS...: one CTest run (with ctest_environment), its lines
# shortened; stage_detail gets the count of tests (and of failures).
ctest_environment=()
ctest_stage() {
  local preset=$1 log status=0 summary
  shift
  log=$(mktemp)
  env "${ctest_environment[@]}" ctest --preset "$preset" "$@" | tee "$log" |
    awk -v width="$KERU_TEST_WIDTH" -f "$KERU_ROOT/Tools/keru.d/ctest-lines.awk" || status=$?
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    if ((BASH_REMATCH[1] == 0)); then
      stage_detail="${BASH_REMATCH[2]} tests"
    else
      stage_detail="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} tests failed"
    fi
  fi
  return $status
}

# host_suite ARGUMENTS...: the host suite, the programs it starts noted for the closure
# check by a preloaded library that leaves every call as it was.
host_suite() {
  mkdir -p "$host_build/closure"
  rm -f "$host_build/closure/exec.log"
  ctest_environment=(KERU_EXEC_LOG="$host_build/closure/exec.log"
                     LD_PRELOAD="$host_build/Tools/ExecLog/keru-execlog.so")
  ctest_stage host "$@"
}

# The build of every flavour the suite uses (each step's failure counts: a stage runs where
# set -e does not hold).
build_for_tests() {
  ensure_verb_packages test &&
    cmake --preset images >/dev/null && cmake --build --preset images -j "$jobs" &&
    cmake --preset host >/dev/null && cmake --build --preset host -j "$jobs"
}

# run_test_suite CTEST-ARGUMENTS...: the whole of ./keru test; exit status 1 when a stage failed.
run_test_suite() {
  local stage name
  KERU_TEST_WIDTH=$(terminal_width)
  export KERU_TEST_WIDTH
  run_stage build build_for_tests
  run_stage "host suite" host_suite "$@"
  for stage in Tools/keru.d/test-*.sh; do
    [[ -f $stage ]] || continue
    name=${stage##*/}
    ((stage_failed)) || echo "keru: test stage $name"
    run_stage "${stage_label[$name]:-${name%.sh}}" bash "$stage"
  done
  ((stage_failed)) || echo "keru: closure check"
  run_stage closure bash Tools/keru.d/closure.sh
  local joined
  joined=$(printf '%s, ' "${stage_results[@]}")
  echo
  if ((stage_failed)); then
    echo "keru test: FAILED: ${joined%, }"
    return 1
  fi
  echo "keru test: passed: ${joined%, }"
}
