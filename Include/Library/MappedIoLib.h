// 32-bit memory-mapped register access: one aligned access each, checked for alignment.
// (32-bit port access is PortRead32 / PortWrite32 of Keru/Processor.h.)
#pragma once

#include <Uefi/BaseTypes.h>

UINT32 MappedRead32(UINTN Address);
// Returns Value.
UINT32 MappedWrite32(UINTN Address, UINT32 Value);
