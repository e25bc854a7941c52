#!/usr/bin/env bash
# The variable from the operating system, across a power cycle: two emulator runs on one
# variables file. linux-efi-vars boots Linux through its EFI stub at the stored 1024x768 and
# writes 1280x1024 into "PlatformConfig" through efivarfs; linux-efi-second-boot then comes
# up with cfgpanel applying 1280x1024, the graphics console and Linux's efifb at that mode.
#
#   efi-round-trip-test.sh --machine pc|q35 --out DIR BOOT-SCENARIO-OPTIONS...
#
# With --screenshot DIR among the options the second boot's screen is DIR/linux-efi-second-boot.png
# (1280x1024). Ends with "EFI round trip on MACHINE: 1280x1024 at the next boot" on success.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
machine= out= boot_options=() shot_options=()
while (($# > 0)); do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --screenshot) shot_options=(--screenshot "$2"); shift 2 ;;
    *) boot_options+=("$1"); shift ;;
  esac
done
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
vars=$(realpath "$out")/round-trip-$machine.vars.fd
head -c 131072 /dev/zero | tr '\0' '\377' > "$vars" || fail "cannot write $vars"

for scenario in linux-efi-vars linux-efi-second-boot; do
  extra=()
  [[ $scenario == linux-efi-second-boot ]] && extra=("${shot_options[@]}")
  bash "$root/Platform/Scripts/boot-scenario.sh" --scenario "$scenario" --machine "$machine" \
    --vars "$vars" --out "$out/logs" --quiet "${boot_options[@]}" "${extra[@]}" ||
    fail "$scenario ended with status $? (logs in $out/logs)"
done
serial=$out/logs/linux-efi-second-boot-$machine.serial.log
tr -d '\r' < "$serial" | grep -q '^\[ *[0-9.]*\] efifb: mode is 1280x1024x32,' ||
  fail "efifb is not at 1280x1024x32 at the next boot"
echo "EFI round trip on $machine: 1280x1024 at the next boot"
