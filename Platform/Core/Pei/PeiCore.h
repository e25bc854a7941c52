// The PEI phase of the test core: services table, PPI database, HOB list with the pool, and
// the IDT whose base is preceded by the services pointer, as the PEI modules expect them.
#pragma once

#include "Images/Images.h"
#include "Machine/Interrupts.h"
#include "Pei/PiDefinitions.h"

namespace keru::platform {

// Region of the HOB list (and with it the pool).
inline constexpr UINTN kHobRegionBase = 0x00500000;
inline constexpr UINTN kHobRegionSize = 0x00200000;

struct StatusReport {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
  bool HasCallerId;
  bool HasData;
  EFI_GUID CallerId;
  EFI_STATUS Result;
};

void PeiInitialize(UINT32 BootMode);
pi::Services PeiServicesPointer();
IdtRecord PeiIdtRegister();
void LoadPeiIdt();

pi::HandoffHob *HobList();
// First GUID extension HOB named Guid after Start (from the start of the list when null).
pi::GuidHob *FindGuidHob(const EFI_GUID &Guid, const void *After = nullptr);
UINTN CountGuidHobs(const EFI_GUID &Guid);
// A GUID extension HOB created by the core itself (for records of the platform).
void *CreateCoreGuidHob(const EFI_GUID &Guid, UINTN DataSize);
// Bytes from the first HOB through the end HOB.
UINTN HobListLength();
// The HOB list as hex lines between "HOBLIST BEGIN" and "HOBLIST END" on the serial log.
void DumpHobList();

const pi::PpiDescriptor *FindPpiDescriptor(const EFI_GUID &Guid, UINTN Instance = 0);
void *FindPpi(const EFI_GUID &Guid);
void InstallCorePpi(const pi::PpiDescriptor *Descriptor);

// A report through the services table, exactly as a PEI module makes it.
EFI_STATUS ReportThroughServices(UINT32 Type, UINT32 Value, UINT32 Instance,
                                 const EFI_GUID *CallerId);
UINTN StatusReportCount();
const StatusReport &StatusReportAt(UINTN Index);

// Runs a PEIM entry as the dispatcher does; returns its status.
EFI_STATUS DispatchPeim(ImageId Id);

// Calls of services that no module of this system uses.
UINTN UnexpectedServiceCalls();

// Makes the next calls of AllocatePool fail (for the resume's out-of-memory path).
void FailAllocatePool(bool Fail);

}  // namespace keru::platform
