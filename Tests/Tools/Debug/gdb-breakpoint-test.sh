#!/usr/bin/env bash
# gdb stops at a function of an image during a test-platform scenario, and the backtrace
# names the expected frames with their source files.
#
#   gdb-breakpoint-test.sh --images DIR --core ELF --reset ROM --debugfile TOOL
#                          --scenario NAME --image NAME --break FUNCTION [--frame REGEX]...
#
# Frame N of the backtrace must match the Nth --frame. The image must also sit where the
# core's serial log says it loaded it. Ends with "gdb stopped in FUNCTION of IMAGE:
# backtrace as expected" on success.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
session=() scenario= image= function= frames=()
while (($# > 0)); do
  case $1 in
    --images|--core|--reset|--debugfile) session+=("$1" "$2") ;;
    --scenario) scenario=$2 ;;
    --image) image=$2 ;;
    --break) function=$2 ;;
    --frame) frames+=("$2") ;;
    *) echo "gdb-breakpoint-test: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

if ! command -v gdb > /dev/null || ! command -v qemu-system-x86_64 > /dev/null; then
  echo "gdb or qemu-system-x86_64 is not installed: skipped"
  exit 77
fi

work=$(mktemp -d /tmp/keru-gdb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat > "$work/session.gdb" <<GDB
break $function
continue
bt $((${#frames[@]} + 1))
GDB

# gdb's warnings go to the error stream, apart from the frames.
output=$(timeout 100 bash "$root/Tools/Debug/debug-session.sh" "${session[@]}" \
  --scenario "$scenario" --logs "$work/logs" --batch "$work/session.gdb" 2>"$work/errors")
status=$?
echo "$output"
echo "---- gdb's error stream"
cat "$work/errors"
echo "----"
fail() { echo "FAILED: $*"; exit 1; }

((status == 0)) || fail "the gdb session ended with status $status"
grep -Eq "^Breakpoint 1, (0x[0-9a-f]+ in )?$function " <<< "$output" ||
  fail "gdb did not stop at $function"
for ((index = 0; index < ${#frames[@]}; index++)); do
  line=$(grep -E "^#$index " <<< "$output" | head -n 1)
  [[ -n $line ]] || fail "the backtrace has no frame #$index"
  [[ $line =~ ${frames[index]} ]] || fail "frame #$index does not match /${frames[index]}/: $line"
done

# The load address gdb used is the one the core reports on its serial log.
placed=$(sed -n "s/^keru: $image loaded at 0x\([0-9a-f]*\) .*/\1/p" <<< "$output")
loaded=$(tr -d '\r' < "$work/logs/$scenario-pc.serial.log" 2>/dev/null |
  sed -n "s/^load $image: .* -> 0x\([0-9A-Fa-f]*\)\.\..*/\1/p" | head -n 1)
[[ -n $placed && -n $loaded ]] || fail "no load address for $image (gdb: '$placed', core: '$loaded')"
((16#$placed == 16#$loaded)) || fail "gdb placed $image at 0x$placed, the core loaded it at 0x$loaded"

echo "gdb stopped in $function of $image: backtrace as expected"
