// Local APIC operations in xAPIC (memory-mapped) and x2APIC (MSR) mode.
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr UINTN ApicModeXapic = 1;
inline constexpr UINTN ApicModeX2apic = 2;

// FALSE on processors of family 4 and 5, which have no IA32_APIC_BASE MSR.
BOOLEAN ApicBaseMsrSupported();
UINTN QueryApicMode();
UINT64 LocalApicBase();
UINT32 InitialApicId();
UINT32 ReadApicId();
// Sends the inter-processor interrupt IcrLow to ApicId (ignored for shorthand commands) and,
// in xAPIC mode, waits until it is delivered.
void SendIpiCommand(UINT32 IcrLow, UINT32 ApicId);
