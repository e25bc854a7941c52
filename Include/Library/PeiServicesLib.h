// The PEI services pointer, read below the IDT base, and two PPI shorthands.
//
// The PEI core keeps the services pointer (the address of the location that holds the
// address of the EFI_PEI_SERVICES table) in the 8 bytes below the IDT base. Nothing is
// cached: every call reads the IDT register again.
#pragma once

#include <Keru/X86.h>
#include <Pi/PeiServices.h>

// The services pointer that every service call of a module (the HOB and PPI helpers too)
// uses. The link chooses how it stores the IDT register: the base library's definition is
// FetchPeiServicesViaSidt (relayhub, traillog); a module that links the object library
// keru_pei_services_read_idtr gets FetchPeiServicesViaReadIdtr instead (wakeboot), which
// stores it through ReadIdtRegister (Library/X86ModesLib.h).
const EFI_PEI_SERVICES **FetchPeiServices();
// The two reads. Both stop at the same check when the slot below the IDT base holds 0.
const EFI_PEI_SERVICES **FetchPeiServicesViaSidt();
const EFI_PEI_SERVICES **FetchPeiServicesViaReadIdtr();

// InstallPpi with the fetched services pointer; the status is returned unchanged.
EFI_STATUS PublishPpis(const EFI_PEI_PPI_DESCRIPTOR *PpiList);
// LocatePpi of instance 0 without a descriptor; the status is returned unchanged.
EFI_STATUS FindPpi(const EFI_GUID *Guid, void **Ppi);
