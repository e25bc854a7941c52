// Two PPI shorthands over the fetched services pointer.
#include <Library/PeiServicesLib.h>

// Publishes and looks up PPIs through the services pointer, fetched again on each call; the lookup
// asks for instance 0, the first match.
EFI_STATUS PublishPpis(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS FindPpi(const EFI_GUID *Guid, void **Ppi) {
  const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, Ppi);
}
