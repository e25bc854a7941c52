// The driver's runtime services table.
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

constinit EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE *SystemTable) {
  // A null system table is not dereferenced: gRT becomes null instead, and the assertion below
  // reports it where assertions are enabled.
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  ASSERT (gRT != ((void *) 0));
  return EFI_SUCCESS;
}
