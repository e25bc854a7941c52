// 32-bit memory-mapped register access: one aligned access each, checked for alignment.
// (32-bit port access is PortRead32 / PortWrite32 of Keru/Processor.h.)
#pragma once

#include <Uefi/BaseTypes.h>

// Out of line, both: the alignment check would otherwise be repeated at every register access
// of the local APIC code, and the compiler copies the polling loops around it.
[[gnu::noinline]] UINT32 MappedRead32(UINTN Address);
// Returns Value.
[[gnu::noinline]] UINT32 MappedWrite32(UINTN Address, UINT32 Value);
