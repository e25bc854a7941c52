// Pool memory through the boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Callers see a failure only as null, because the EFI status is dropped here.
void *PoolAllocate(UINTN AllocationSize) {
  void *Memory = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Memory);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Memory;
}

void *PoolAllocateZeroed(UINTN AllocationSize) {
  void *Memory = PoolAllocate(AllocationSize);
  if (Memory != nullptr) {
    // Pool memory arrives with undefined contents, so the whole requested size is cleared, and
    // only once the pointer is known not to be null.
    MemoryZero(Memory, AllocationSize);
  }
  return Memory;
}

void PoolFree(void *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR (Status);
}
