// FetchPeiServices of wakeboot: the IDT register stored through ReadIdtRegister, so that every
// service call of the module, including those of the shared HOB and PPI helpers, reads it the
// same checked way. Linked as an object file (keru_pei_services_read_idtr) in place of
// FetchPeiServices.cpp of the base library.
#include <Library/PeiServicesLib.h>

const EFI_PEI_SERVICES **FetchPeiServices() {
  return FetchPeiServicesViaReadIdtr();
}
