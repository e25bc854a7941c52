// The DXE double's memory services: pool allocations from its heap.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Injected;
  if (Core().TakeFailure(Service::AllocatePool, &Injected)) {
    *Buffer = nullptr;
    return Injected;
  }
  if (PoolType >= EfiMaxMemoryType || PoolType == EfiConventionalMemory ||
      PoolType == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = Core().AllocateForCaller(Size);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Core().CountPoolType(PoolType);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void *Buffer) {
  DXE_INJECT(FreePool);
  return Core().Pool().Free(Buffer, PoolOwner::Client) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace

void FillMemoryServices(EFI_BOOT_SERVICES &Boot) {
  Boot.AllocatePool = AllocatePool;
  Boot.FreePool = FreePool;
}

}  // namespace dxe
