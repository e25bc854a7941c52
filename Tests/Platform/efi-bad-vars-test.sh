#!/usr/bin/env bash
# Bad values of "PlatformConfig" written from Linux through efivarfs, each followed by a new
# boot on the same variables file (linux-efi-bad-vars, one emulator run a boot). Each boot
# checks what the last one wrote led to: the core checks the tokens cfgpanel set and the mode
# the graphics console took (falling back to the display's first mode, 640x480, when it has
# no such mode), /init the framebuffer, the variable as efivarfs shows it, and that the
# firmware's boot-services-only variable stays out of sight; then /init writes the next value.
#
#   efi-bad-vars-test.sh --machine pc|q35 --out DIR BOOT-SCENARIO-OPTIONS...
#
# Ends with "EFI bad values on MACHINE: every next boot as expected" on success.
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

# tokens console form variable-now write-next [refused|-] [pick]: one boot each (form: what
# the settings form shows as the current resolution; pick: the option it saves, before Linux).
chain=(
  # The settings step's 1024x768; Linux writes 4 bytes of data (800 and nothing else).
  "1024x768 1024x768 1024x768 7-1024x768-8 0700000020030000"
  # No whole record: no preference. 12 bytes next: 1024x768 and 4 more.
  "800x600 800x600 unset 7-none-4 07000000000400000003000001020304"
  # The first 8 bytes count; the form then saves 800x600 (option 1): 8 bytes. Then 0x0.
  "1024x768 1024x768 1024x768 7-800x600-8 070000000000000000000000 - 1"
  # Tokens as stored, no such mode: the console stays at 640x480. Then 65535x65535.
  "0x0 640x480 0x0 7-0x0-8 07000000ffff0000ffff0000"
  "65535x65535 640x480 65535x65535 7-65535x65535-8 07000000e8030000bc020000"
  # 1000x700, a mode the display lacks; then attributes 6 (not non-volatile) over it: refused.
  "1000x700 640x480 1000x700 7-1000x700-8 060000000005000000040000 refused"
  # The value stayed; now the variable deleted.
  "1000x700 640x480 1000x700 7-1000x700-8 delete"
  # No variable: no preference.
  "800x600 800x600 unset none"
)

rm -rf "$out"
mkdir -p "$out"
vars=$(realpath "$out")/bad-vars-$machine.vars.fd
head -c 131072 /dev/zero | tr '\0' '\377' > "$vars" || fail "cannot write $vars"

boot=1
for step in "${chain[@]}"; do
  read -r tokens console form variable write refused pick <<< "$step"
  words="keru.tokens=$tokens keru.console=$console keru.form=$form keru.var=$variable"
  ((boot == 1)) && words+=" keru.seed=1"
  [[ -n ${write:-} ]] && words+=" keru.write=$write"
  [[ ${refused:--} != - ]] && words+=" keru.refused=1"
  [[ -n ${pick:-} ]] && words+=" keru.pick=$pick"
  bash "$root/Platform/Scripts/boot-scenario.sh" --scenario linux-efi-bad-vars --machine "$machine" \
    --vars "$vars" --out "$out/boot$boot" --quiet --linux-words "$words" "${boot_options[@]}" ||
    fail "boot $boot ($words) ended with status $? (logs in $out/boot$boot)"
  grep -h '^keru-init: EFI: \(PlatformConfig\|no Platform\|wrote\|.* refused\)' \
    "$out/boot$boot"/*.serial.log | tr -d '\r' | sed "s/^/boot $boot: /"
  boot=$((boot + 1))
done
echo "EFI bad values on $machine: every next boot as expected"
