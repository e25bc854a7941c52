#!/usr/bin/env bash
# Runs the time limit probe in its loop under CTest (in the probe's own build directory, so
# that the suite's CTest logs are left alone) and expects CTest to end it at its limit and
# report it failed, within a few seconds of that limit.
set -uo pipefail
while (($#)); do
  case $1 in
    --ctest) ctest=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

start=$(date +%s)
output=$(KERU_TIME_LIMIT_PROBE=loop "$ctest" --test-dir "$dir" -R '^TimeLimitProbe\.' \
  --output-on-failure 2>&1)
status=$?
elapsed=$(($(date +%s) - start))
echo "$output"

if ((status == 0)); then
  echo "FAIL: CTest reported the looping test as passed"
  exit 1
fi
if ! grep -q 'TimeLimitProbe.LoopsWhenAsked .*\*\*\*Timeout' <<<"$output"; then
  echo "FAIL: CTest did not end the looping test at a time limit"
  exit 1
fi
if ((elapsed > limit + 10)); then
  echo "FAIL: the looping test ran ${elapsed} s under a limit of ${limit} s"
  exit 1
fi
echo "time limit: the looping test failed at its limit of ${limit} s (${elapsed} s in all)"
