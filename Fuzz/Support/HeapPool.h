// Boot services whose pool is plain heap memory: every buffer has exactly the size asked for,
// so AddressSanitizer sees any access outside it, and the live buffers are counted.
#pragma once

#include <Uefi/SystemTable.h>

#include <cstdlib>
#include <set>

namespace keru::fuzz {

inline std::set<void *> &LivePoolBuffers() {
  static std::set<void *> Buffers;
  return Buffers;
}

inline EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  LivePoolBuffers().insert(*Buffer);
  return EFI_SUCCESS;
}

// A buffer the pool did not hand out is refused, as a firmware core refuses it.
inline EFI_STATUS EFIAPI HeapFreePool(void *Buffer) {
  if (LivePoolBuffers().erase(Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

// A boot services table with only the pool services; the rest stay null.
inline EFI_BOOT_SERVICES *HeapBootServices() {
  static EFI_BOOT_SERVICES Table = [] {
    EFI_BOOT_SERVICES Services{};
    Services.AllocatePool = HeapAllocatePool;
    Services.FreePool = HeapFreePool;
    return Services;
  }();
  return &Table;
}

}  // namespace keru::fuzz
