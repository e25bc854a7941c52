#!/usr/bin/env bash
# What Platform/run.sh (./keru run after its build) shows and keeps, on two short runs in one
# run directory: --only runs just the steps asked for (and a scenario without a step of its
# own as a plain step), each step names the files it saved in its own directory, a second run
# leaves no step of the first behind, the status log names its handler by function from the
# debug twins, wakeboot's expected "Locate Smm Communicate Ppi failed" gets its word, and a
# picture that cannot be written is reported as such, never as a failed step.
#
#   run-test.sh --root DIR      (KERU_HOST_BUILD and KERU_IMAGE_DIR: built trees)
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/keru-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
logs=$work/logs

first=$(timeout 60 bash "$root/Platform/run.sh" --only boot --logs "$logs" 2>&1) ||
  fail "the first run failed: $first"
[[ -d $logs/boot && -d $logs/boot-no-console ]] || fail "the boot steps kept no directory"

second=$(timeout 60 bash "$root/Platform/run.sh" --only status-codes,s3-resume --logs "$logs" 2>&1) ||
  fail "the second run failed: $second"
echo "$second"
[[ ! -e $logs/boot ]] || fail "the second run left the first run's boot step in $logs"
steps=$(grep -c '^== step ' <<<"$second")
((steps == 2)) || fail "the second run ran $steps steps, not 2"
grep -qF "saved in $logs/status-codes: status-codes-pc.serial.log status-codes-pc.console.log status-codes-pc.hoblist.bin" <<<"$second" ||
  fail "the status-codes step does not name what it saved"
[[ -s $logs/status-codes/status-codes-pc.hoblist.bin ]] || fail "no HOB list dump kept"
grep -Eq '^ +slot +0 +0x[0-9A-F]{16}  MemoryLogHandler \(traillog\+0x[0-9A-F]+\)$' <<<"$second" ||
  fail "the status log does not name traillog's MemoryLogHandler in slot 0"
grep -Eq "^ +\| Locate Smm Communicate Ppi failed \(Not Found\)!   <- wakeboot's own line, expected" <<<"$second" ||
  fail "s3-resume's Locate Smm Communicate Ppi line has no word beside it"

# A picture that cannot be written (pnmtopng fails here) is no firmware failure.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "pnmtopng: cannot write" >&2\nexit 1\n' >"$work/bin/pnmtopng"
chmod +x "$work/bin/pnmtopng"
third=$(PATH=$work/bin:$PATH timeout 60 bash "$root/Platform/run.sh" --only dxe-settings --logs "$logs" \
  --screenshot "$work/pictures" 2>&1)
status=$?
((status == 1)) || fail "a run whose pictures were not written ended with status $status, not 1"
grep -q 'FAILED' <<<"$third" && fail "a picture not written was reported as a failed step: $third"
grep -q 'step 1: platform settings.* (a picture was not written)' <<<"$third" ||
  fail "the summary does not say the picture was not written: $third"
shown=$(grep -c 'screenshot 1 (settings-form): not written' <<<"$third")
((shown == 1)) || fail "the unwritten picture was reported $shown times, not once: $third"
grep -q 'pnmtopng: cannot write' <<<"$third" || fail "the reason the picture was not written is not shown: $third"

if ((failures > 0)); then
  echo "keru run: $failures failures"
  exit 1
fi
echo "keru run: steps asked for, saved files named, older steps cleared, handlers named"
