// The driver's image handle, system table and boot services table.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

constinit EFI_HANDLE gImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE *gST = nullptr;
constinit EFI_BOOT_SERVICES *gBS = nullptr;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT (gImageHandle != ((void *) 0));
  gST = SystemTable;
  ASSERT (gST != ((void *) 0));
  // Continuing past a released check on a null table would only move the fault elsewhere.
  gBS = gST != nullptr ? gST->BootServices : nullptr;
  ASSERT (gBS != ((void *) 0));
  return EFI_SUCCESS;
}
