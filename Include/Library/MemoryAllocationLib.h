// Boot services pool memory (EfiBootServicesData). Allocation failures give null; the caller
// frees what it allocated.
#pragma once

#include <Uefi/BaseTypes.h>

// Contents undefined.
void *PoolAllocate(UINTN AllocationSize);
void *PoolAllocateZeroed(UINTN AllocationSize);
// A buffer that the pool did not hand out fails the status check.
void PoolFree(void *Buffer);
