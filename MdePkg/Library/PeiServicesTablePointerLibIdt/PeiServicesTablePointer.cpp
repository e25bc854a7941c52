// The PEI services pointer, which the PEI core leaves in the 8 bytes below the IDT base.
//
// Modules keep no copy of it: each call stores the IDT register again and reads the slot, so
// the pointer is right whichever IDT is loaded. Two ways in share one check: relayhub and
// traillog store the register with a plain SIDT, wakeboot through ReadIdtRegister (which it
// carries anyway to save the register around the boot script hand-off). FetchPeiServices,
// which the HOB and PPI helpers call, is defined apart from this file so that the link can
// choose between the two (FetchPeiServices.cpp, FetchPeiServicesReadIdtr.cpp).
#include "PeiServicesTablePointerInternal.h"

#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/X86ModesLib.h>

namespace {

// The failed check of an empty slot, out of line: the path that finds the pointer then saves
// no register for the call. Returns the null it was called for.
[[gnu::noinline]] const EFI_PEI_SERVICES **NoServicesBelowIdt() {
  const EFI_PEI_SERVICES **PeiServices = nullptr;
  ASSERT_AT_LINE(48, PeiServices != ((void *) 0));
  return PeiServices;
}

}  // namespace

// The slot below the IDT base, written by the PEI core before any module runs.
const EFI_PEI_SERVICES **PeiServicesBelowIdt(const IdtRecord &Idtr) {
  const auto *Slot = reinterpret_cast<const UINT64 *>(Idtr.Base - sizeof(UINT64));
  const auto **PeiServices = reinterpret_cast<const EFI_PEI_SERVICES **>(*Slot);
  if (PeiServices == nullptr) {
    return NoServicesBelowIdt();
  }
  return PeiServices;
}

const EFI_PEI_SERVICES **FetchPeiServicesViaSidt() {
  IdtRecord Idtr;
  StoreIdtRegister(&Idtr);
  return PeiServicesBelowIdt(Idtr);
}

const EFI_PEI_SERVICES **FetchPeiServicesViaReadIdtr() {
  IdtRecord Idtr;
  ReadIdtRegister(&Idtr);
  return PeiServicesBelowIdt(Idtr);
}
