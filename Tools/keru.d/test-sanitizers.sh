#!/usr/bin/env bash
# Test stage: the whole host suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "sanitize", build/sanitize). Any report fails its test:
# nothing recovers, nothing is suppressed.
set -euo pipefail
cd "$KERU_ROOT"

ensure_verb_packages test

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$KERU_JOBS"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset sanitize "$@" | awk -v width="${KERU_TEST_WIDTH:-100}" -f "$KERU_ROOT/Tools/keru.d/ctest-lines.awk"
