#!/usr/bin/env bash
# The two pictures of the settings scenario: the form at the first boot, at the resolution
# that the console took from the platform video settings, and the console at the second boot,
# at the resolution chosen in the form. Both must be PNG files of exactly that pixel size,
# and neither may be blank.
#
#   screenshot-test.sh --machine pc|q35 --out DIR BOOT-SCENARIO-OPTIONS...
#
# Ends with "screenshots of MACHINE: both pictures as expected" on success.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
machine= out= boot_options=()
while (($# > 0)); do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) boot_options+=("$1"); shift ;;
  esac
done
fail() { echo "FAILED: $*"; exit 1; }
for tool in pngtopnm ppmhist; do
  command -v "$tool" > /dev/null ||
    fail "$tool is missing (apt-get install --no-install-recommends netpbm)"
done

rm -rf "$out"
mkdir -p "$out"
bash "$root/Platform/Scripts/boot-scenario.sh" --scenario dxe-settings --machine "$machine" \
  --out "$out/logs" --screenshot "$out/pictures" --quiet "${boot_options[@]}"
status=$?
((status == 0)) || fail "the scenario with screenshots ended with status $status"

serial=$out/logs/dxe-settings-$machine.serial.log
first=$(tr -d '\r' < "$serial" | sed -n 's/^  ok   boot 1: the graphics console takes \([0-9]*x[0-9]*\) from tokens .*/\1/p')
chosen=$(tr -d '\r' < "$serial" | sed -n 's/^boot 1: the user picks \([0-9]*x[0-9]*\) and .*/\1/p')
[[ -n $first && -n $chosen ]] || fail "the serial log names no console resolution or no choice"
[[ $first != "$chosen" ]] || fail "the choice $chosen equals the first boot's resolution: nothing shows it took effect"

# check PICTURE WIDTHxHEIGHT: the PNG's own header (IHDR) gives the size; the colours of its
# pixels show it is no blank screen.
check() {
  local picture=$1 size=$2 bytes width height
  [[ -s $picture ]] || fail "no picture $picture"
  [[ $(head -c 8 "$picture" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "$picture is no PNG file"
  bytes=($(od -An -tu1 -j16 -N8 "$picture"))
  width=$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))
  height=$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))
  [[ ${width}x$height == "$size" ]] || fail "$picture is ${width}x$height, expected $size"
  # ppmhist: one line per colour, the most frequent first, the pixel count last.
  local histogram colours common total
  histogram=$(pngtopnm "$picture" | ppmhist -noheader) || fail "$picture cannot be decoded"
  colours=$(wc -l <<< "$histogram")
  common=$(awk 'NR == 1 { print $NF }' <<< "$histogram")
  total=$((width * height))
  ((colours >= 3)) || fail "$picture has $colours colour(s): a blank screen"
  # Text and frames: at least 1% of the screen differs from its background.
  ((100 * (total - common) >= total)) ||
    fail "$picture is nearly blank: $((total - common)) of $total pixels differ from the background"
  echo "$picture: $size, $colours colours, $((total - common)) pixels drawn over the background"
}
check "$out/pictures/settings-form.png" "$first"
check "$out/pictures/console.png" "$chosen"
echo "screenshots of $machine: both pictures as expected"
