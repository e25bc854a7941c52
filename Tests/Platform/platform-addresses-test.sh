#!/usr/bin/env bash
# The harness takes the boot protocol's addresses from the file the host build writes from
# the core's headers (platform-addresses.bash), and holds no copy of its own:
#   - every KERU_* name that boot-scenario.sh uses is defined by the file;
#   - no harness script spells one of the file's addresses as a literal (a copy that would
#     stay behind when the core's table moves).
#
#   platform-addresses-test.sh --addresses FILE
set -u
addresses=
while (($#)); do
  case $1 in
    --addresses) addresses=$2; shift 2 ;;
    *) echo "platform-addresses-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[[ -f $addresses ]] || { echo "platform-addresses-test: no file '$addresses'" >&2; exit 2; }
source "$addresses"

harness=("$root/Platform/Scripts" "$root/Platform/run.sh" "$root/Tools/Debug" "$root/Tools/keru.d"
         "$root/keru")
failed=0

# The names of the file (KERU_MANIFEST_*, KERU_STAGING_*, KERU_IMAGE_NAMES) as the harness uses them.
used=$(grep -hoE '\bKERU_(MANIFEST_[A-Z0-9_]+|STAGING_[A-Z0-9_]+|IMAGE_NAMES)\b' \
       "$root/Platform/Scripts/boot-scenario.sh" | sort -u)
defined=0
for name in $used; do
  if [[ -z ${!name:-} ]]; then
    echo "FAIL: boot-scenario.sh uses $name, which $addresses does not define"
    failed=1
  else
    defined=$((defined + 1))
  fi
done

checked=0
for name in KERU_MANIFEST_ADDRESS KERU_MANIFEST_SIGNATURE KERU_MANIFEST_FLAGS \
            KERU_MANIFEST_IMAGE_SIZES KERU_MANIFEST_SCENARIO_NAME KERU_STAGING_BASE \
            KERU_STAGING_SLOT_SIZE; do
  value=${!name:-}
  [[ $value =~ ^0x[0-9A-F]+$ ]] || { echo "FAIL: $name is '$value', not an address"; failed=1; continue; }
  pattern=$(printf '0x(0*%x)\\b' "$value")
  if copies=$(grep -rniE "$pattern" "${harness[@]}"); then
    echo "FAIL: a harness script holds its own copy of $name ($value):"
    echo "$copies"
    failed=1
  fi
  checked=$((checked + 1))
done

((failed)) && exit 1
echo "platform addresses: $defined names the harness uses are defined, $checked addresses copied in no script"
