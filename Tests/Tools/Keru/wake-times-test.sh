#!/usr/bin/env bash
# ./keru soak's line per wake and its summary (Tools/keru.d/wake-times.bash), on a serial log
# written here line by line as a soak's would be: a line for each wake as its /init line
# arrives, with the three phases timed from the lines before it, and min / median / max of
# each phase at the end.
#
#   wake-times-test.sh --root DIR
set -uo pipefail
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/keru-wake-times.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$root/Tools/keru.d/wake-times.bash"

serial=$work/serial.log
# The writer plays the machine: three wakes, each phase 0.1 s to 0.3 s long.
(
  for wake in 1 2 3; do
    printf '[    2.43] PM: suspend entry (deep)\r\n'
    sleep "0.$((wake))"
    printf 'woken from S3 (CMOS shutdown status 0xFE), wake %s: PEI in the S3 boot mode\r\n' "$wake"
    sleep 0.1
    printf 'WakeTransferRoutine: (0x991F0, 0x0): real mode at 991F:0000\r\n'
    sleep 0.2
    printf '[    2.46] PM: suspend exit\r\n'
    printf 'keru-init: wake %s: 2 s asleep, 1 processor online (0), framebuffer 1024,768\r\n' "$wake"
  done
) >"$serial" &
writer=$!
output=$(watch_wakes "$serial" "$writer" "$work/times"; wake_summary "$work/times")
echo "$output"

for wake in 1 2 3; do
  grep -Eq "^keru: wake $wake: 0\.[0-9]{2} s asleep, firmware 0\.[0-9]{3} s from the wake to the waking vector, Linux 0\.[0-9]{3} s from there to \"PM: suspend exit\"\$" <<<"$output" ||
    fail "no line for wake $wake"
done
(($(wc -l <"$work/times") == 3)) || fail "$(wc -l <"$work/times") wakes noted, not 3"
# Asleep 0.1, 0.2, 0.3 s: the median is the middle one, and the phases are told apart.
awk '$2 < 80000 || $2 > 1000000 || $3 < 80000 || $4 < 150000 { bad = 1 } END { exit bad }' "$work/times" ||
  fail "phases timed wrongly: $(tr '\n' ';' <"$work/times")"
grep -Eq '^  asleep +0\.[0-9]+ / 0\.[0-9]+ / 0\.[0-9]+ s$' <<<"$output" || fail "no summary of the time asleep"
grep -Eq '^  firmware, wake to waking vector +0\.' <<<"$output" || fail "no summary of the firmware's time"
grep -Eq '^  Linux, waking vector to PM: suspend exit +0\.' <<<"$output" || fail "no summary of Linux's time"

((failures == 0)) || exit 1
echo "soak wake times: a line per wake, min / median / max of each phase"
