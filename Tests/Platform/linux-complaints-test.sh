#!/usr/bin/env bash
# The harness's judgement of Linux serial logs (Platform/Scripts/linux-complaints.sh): the
# kernel's complaints about the firmware fail a run, its ordinary lines that merely mention
# a bug or a failure do not.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../../Platform/Scripts/linux-complaints.sh"

log=$(mktemp /tmp/keru-complaints.XXXXXX)
trap 'rm -f "$log"' EXIT
failures=0

# complaints: each line alone must be reported, exactly as written (carriage return dropped).
complaints=(
  '[    0.000000] [Firmware Bug]: TSC doesn'"'"'t count with P0 frequency!'
  '[    0.021000] ACPI: [Firmware Bug]: BIOS _OSI(Linux) query ignored'
  '[    0.313000] ACPI BIOS Error (bug): Could not resolve symbol [\_SB.PCI0.LPC], AE_NOT_FOUND (20220331/dswload2-162)'
  '[    0.313100] ACPI Error: Aborting method \_SB.PCI0._CRS due to previous error (AE_NOT_FOUND) (20220331/psparse-529)'
  '[    0.313200] ACPI Exception: AE_BAD_PARAMETER, Could not install PciConfig handler for Root Bridge PCI0 (20220331/evrgnini-287)'
  '[    0.050000] WARNING: CPU: 0 PID: 0 at arch/x86/platform/efi/efi.c:512 efi_init+0x2f3/0x410'
  'WARNING: CPU: 1 PID: 1 at drivers/firmware/efi/runtime-wrappers.c:91'
  'EFI stub: ERROR: Failed to allocate memory for the kernel'
  'EFI stub: WARNING: Working around broken SetVirtualAddressMap()'
  '[    0.000000] efi: Failed to lookup EFI memory descriptor for 0x00000000b0000000'
  '[    1.200000] efivars: Unable to register efivars: error -22'
  '[    0.900000] efifb: ioremap failed'
)
# near misses: none of these may be reported.
ordinary=(
  '[    0.689663] PCI: Using host bridge windows from ACPI; if necessary, use "pci=nocrs" and report a bug'
  '[    0.895141] AMD-Vi: AMD IOMMUv2 functionality not available on this system - This is not a bug.'
  '[    0.695747] acpi PNP0A03:00: fail to add MMCONFIG information, can'"'"'t access extended PCI configuration space under this bridge.'
  '[    0.025067] calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.'
  '[    0.000000] efi: EFI v2.70 by KERU test platform'
  '[    0.900000] efifb: mode is 1024x768x32, linelength=4096, pages=1'
  'EFI stub: Loaded initrd from LINUX_EFI_INITRD_MEDIA_GUID device path'
  'keru-init: WARNING: only a message of /init'
  '  ok   relayhub entry returned EFI_SUCCESS (0x0)'
)

for line in "${complaints[@]}"; do
  printf '%s\r\n' "$line" > "$log"
  if found=$(linux_complaints "$log"); then
    echo "not reported: $line"; failures=$((failures + 1))
  elif [[ $found != "$line" ]]; then
    echo "reported as '$found': $line"; failures=$((failures + 1))
  fi
done

printf '%s\r\n' "${ordinary[@]}" > "$log"
if ! found=$(linux_complaints "$log"); then
  echo "reported though ordinary:"; echo "$found"; failures=$((failures + 1))
fi

# A whole log: every complaint among ordinary lines, each reported once and in order.
printf '%s\n' "${ordinary[@]}" "${complaints[@]}" "${ordinary[@]}" > "$log"
found=$(linux_complaints "$log") && { echo "a log with complaints judged clean"; failures=$((failures + 1)); }
[[ $found == "$(printf '%s\n' "${complaints[@]}")" ]] ||
  { echo "a whole log reported as:"; echo "$found"; failures=$((failures + 1)); }

linux_complaints /nonexistent/serial.log ||
  { echo "a missing log judged as complaints"; failures=$((failures + 1)); }

if ((failures == 0)); then
  echo "linux complaints: ${#complaints[@]} complaints reported, ${#ordinary[@]} ordinary lines left alone"
fi
exit $((failures != 0))
