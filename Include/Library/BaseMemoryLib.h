// Block copy, compare and clear. Each guards its inputs with plain checks; a zero Length
// returns before any check or access.
#pragma once

#include <Uefi/BaseTypes.h>

void *MemoryCopy(void *DestinationBuffer, const void *SourceBuffer, UINTN Length);
INTN MemoryCompare(const void *DestinationBuffer, const void *SourceBuffer, UINTN Length);
void *MemoryZero(void *Buffer, UINTN Length);
