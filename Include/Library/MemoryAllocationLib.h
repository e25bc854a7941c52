// Boot services pool memory (EfiBootServicesData). Allocation failures give null; the caller
// frees what it allocated.
#pragma once

#include <Uefi/BaseTypes.h>

// Contents undefined. Out of line: the service call with its error test costs more at each of
// the driver's allocation sites than a call.
[[gnu::noinline]] void *PoolAllocate(UINTN AllocationSize);
void *PoolAllocateZeroed(UINTN AllocationSize);
// A buffer that the pool did not hand out fails the status check.
void PoolFree(void *Buffer);
