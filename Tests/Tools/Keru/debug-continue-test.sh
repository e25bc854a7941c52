#!/usr/bin/env bash
# ./keru debug's session (Tools/Debug/debug-session.sh) on a scenario that gdb lets run to its
# end: the session ends with the scenario's verdict, 0 for one that passed, 1 for one that
# failed, and says which. With Debian's kernel, gdb also stops in S3RestoreConfig2 on the
# real Linux resume path (linux-s3 on two processors).
#
#   debug-continue-test.sh --images DIR --core ELF --reset ROM --debugfile TOOL
#                          [--kernel FILE --initramfs FILE]
set -uo pipefail
session=() linux=()
while (($#)); do
  case $1 in
    --images | --core | --reset | --debugfile) session+=("$1" "$2"); shift 2 ;;
    --kernel | --initramfs) linux+=("$1" "$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v gdb >/dev/null || { echo "no gdb: skipped"; exit 77; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
work=$(mktemp -d /tmp/keru-debug-continue.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo continue >"$work/continue.gdb"
failures=0
# expect SCENARIO STATUS TEXT
expect() {
  local output status
  output=$(timeout 60 bash "$root/Tools/Debug/debug-session.sh" "${session[@]}" --scenario "$1" \
    --logs "$work/logs-$1" --batch "$work/continue.gdb" 2>&1)
  status=$?
  if ((status != $2)) || [[ $output != *"$3"* ]]; then
    echo "FAIL: $1 under continue ended with status $status (not $2) or without '$3':"
    tail -n 8 <<<"$output"
    failures=$((failures + 1))
  fi
}
expect s3-resume 0 "scenario s3-resume on pc ran to its end and passed"
expect exception 1 "scenario exception on pc ran to its end and failed"

if ((${#linux[@]} > 0)); then
  printf 'break S3RestoreConfig2\ncontinue\nbt 1\n' >"$work/resume.gdb"
  output=$(timeout 120 bash "$root/Tools/Debug/debug-session.sh" "${session[@]}" "${linux[@]}" \
    --smp 2 --scenario linux-s3 --logs "$work/logs-linux" --batch "$work/resume.gdb" 2>&1)
  if ! grep -Eq '^#0 +S3RestoreConfig2 ' <<<"$output"; then
    echo "FAIL: gdb did not stop in S3RestoreConfig2 on Linux's resume:"
    tail -n 12 <<<"$output"
    failures=$((failures + 1))
  fi
fi
((failures == 0)) || exit 1
echo "debug sessions run to their end: the scenario's verdict"
