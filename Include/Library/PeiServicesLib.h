// The PEI services pointer, read below the IDT base, and two PPI shorthands.
//
// The PEI core keeps the services pointer (the address of the location that holds the
// address of the EFI_PEI_SERVICES table) in the 8 bytes below the IDT base. Nothing is
// cached: every call reads the IDT register again.
#pragma once

#include <Keru/X86.h>
#include <Pi/PeiServices.h>

// wakeboot's checked SIDT; relayhub and traillog store the register without the check.
void ReadIdtRegister(IdtRecord *Idtr);

// The services pointer, the IDT register stored with a plain SIDT (relayhub, traillog and the
// HOB and PPI helpers below).
const EFI_PEI_SERVICES **FetchPeiServices();
// The same read through ReadIdtRegister, for wakeboot. Both stop at the same check when the
// slot below the IDT base holds 0.
const EFI_PEI_SERVICES **FetchPeiServicesViaReadIdtr();

// InstallPpi with the fetched services pointer; the status is returned unchanged.
EFI_STATUS PublishPpis(const EFI_PEI_PPI_DESCRIPTOR *PpiList);
// LocatePpi of instance 0 without a descriptor; the status is returned unchanged.
EFI_STATUS FindPpi(const EFI_GUID *Guid, void **Ppi);
