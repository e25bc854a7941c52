# What Linux says when the firmware handed it something wrong, and the check of a Linux
# run's serial log against it (sourced by boot-scenario.sh; bash).
#
#   linux_complaints SERIAL_LOG
#
# prints every line of the log that matches one of the patterns below (the log's carriage
# returns dropped) and returns 1 when there is any, 0 when there is none. A Linux scenario
# passes only with no such line, whichever way the kernel was started.

# Extended regular expressions, one complaint each:
#   [Firmware Bug]       the kernel's FW_BUG prefix (a table, map or register it refused)
#   ACPI Error           ACPICA's errors, "ACPI Error: ..." and "ACPI BIOS Error (bug): ..."
#   ACPI Exception       ACPICA's failed operations with their AE_ status
#   WARNING:             a kernel WARN() and its backtrace (at the start of the message)
#   EFI stub: WARNING:   the EFI stub's own warnings and errors on the firmware's console
#                        (a broken SetVirtualAddressMap, an invalid DXE services table, ...)
#   efi ... failed       a line of the EFI stub or of the kernel's EFI code that reports a
#                        failure or an error
linux_complaint_patterns=(
  '\[Firmware Bug\]'
  'ACPI (BIOS )?Error'
  'ACPI Exception'
  '(^|\] )WARNING:'
  'EFI stub: (WARNING|ERROR):'
  '(^|\] )(EFI stub|efi|efivars|efifb|efivarfs)[a-z_ ]*:.*([Ff]ail|[Ee]rror|ERROR|[Uu]nable to)'
)

linux_complaints() {
  local log=$1 pattern args=()
  [[ -f $log ]] || return 0
  for pattern in "${linux_complaint_patterns[@]}"; do
    args+=(-e "$pattern")
  done
  ! tr -d '\r' < "$log" | grep -E "${args[@]}"
}
