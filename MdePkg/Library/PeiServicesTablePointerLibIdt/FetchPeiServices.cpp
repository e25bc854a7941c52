// FetchPeiServices of relayhub and traillog: the IDT register stored with a plain SIDT.
//
// Alone in its file so that a module which must read the register through ReadIdtRegister
// (wakeboot) links FetchPeiServicesReadIdtr.cpp instead: an object file that defines
// FetchPeiServices keeps this one out of the base library's archive.
#include <Library/PeiServicesLib.h>

const EFI_PEI_SERVICES **FetchPeiServices() {
  return FetchPeiServicesViaSidt();
}
