// Start-up of the chipset's ACPI power-management I/O decoding.
#pragma once

#include <Uefi/BaseTypes.h>

// Identifies the chipset by the host bridge's device ID and, when its power-management I/O
// space is not enabled, programs the fixed base and enables decoding. EFI_UNSUPPORTED for an
// unknown host bridge (after a failed check).
EFI_STATUS AcpiTimerLibConstructor();
