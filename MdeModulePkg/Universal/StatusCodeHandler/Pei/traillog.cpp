// traillog: PEI module entry. The router must already be installed: the module asks for no
// notification, so the PEI core dispatches relayhub first.
#include "traillog.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

extern "C" EFI_STATUS EFIAPI TraillogEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices) {
  DebugPortProbe();

  const EFI_PEI_SERVICES **Services = FetchPeiServices();
  EFI_PEI_RSC_HANDLER_PPI *RscHandlerPpi = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &gEfiPeiRscHandlerPpiGuid, 0, nullptr,
                                             reinterpret_cast<void **>(&RscHandlerPpi));
  ASSERT_EFI_ERROR_AT_LINE(47, Status);
  // Past the check only when a debugger let it go: without a router there is nothing to
  // register with, so no log is created.
  if (EFI_ERROR(Status) || RscHandlerPpi == nullptr) {
    return EFI_SUCCESS;
  }

  InitializeMemoryLog();

  Status = RscHandlerPpi->Register(MemoryLogHandler);
  ASSERT_EFI_ERROR_AT_LINE(64, Status);

  return EFI_SUCCESS;
}
