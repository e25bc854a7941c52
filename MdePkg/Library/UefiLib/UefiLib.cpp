// Device path utilities and whole-variable reads.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Locates the device path utilities protocol at start-up and reads whole UEFI variables into pool
// memory. The constructor needs gBS set beforehand, and variable reads need gRT.
constinit EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = nullptr;

EFI_STATUS EFIAPI DevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, nullptr,
                          reinterpret_cast<void **>(&mDevicePathLibDevicePathUtilities));
  ASSERT_EFI_ERROR (Status);
  ASSERT (mDevicePathLibDevicePathUtilities != ((void *) 0));
  return Status;
}

// On success the caller owns *Value and releases it with PoolFree; an empty variable succeeds with
// null and size 0. On failure *Size stays unwritten, and so does *Value if the size query itself
// failed.
EFI_STATUS VariableReadAllocated(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Value,
                                 UINTN *Size) {
  // A read with size 0 asks for the size only.
  UINTN BufferSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, VendorGuid, nullptr, &BufferSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    if (!EFI_ERROR(Status)) {
      // Only an empty variable fits into no buffer at all.
      *Value = nullptr;
      *Size = 0;
    }
    return Status;
  }

  *Value = PoolAllocate(BufferSize);
  ASSERT (*Value != ((void *) 0));
  if (*Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable can change between the two calls, so this read may still fail; on success
  // BufferSize holds the size actually read.
  Status = gRT->GetVariable(Name, VendorGuid, nullptr, &BufferSize, *Value);
  if (EFI_ERROR(Status)) {
    PoolFree(*Value);
    *Value = nullptr;
    return Status;
  }
  *Size = BufferSize;
  return EFI_SUCCESS;
}
