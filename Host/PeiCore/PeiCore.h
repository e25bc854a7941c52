// A PEI core double for the host build: the parts of a PI PEI core that the PEI modules of
// this system meet, small enough to read in one sitting.
//
//   Services table   an EFI_PEI_SERVICES table in the PI layout. InstallPpi, ReInstallPpi,
//                    LocatePpi, GetHobList, CreateHob, AllocatePool and ReportStatusCode are
//                    implemented; every other member is null.
//   Services pointer the core's IDT is loaded into the simulated machine (TheMachine().Idtr)
//                    and the 8 bytes below its base hold Services(), as a real core leaves
//                    them for FetchPeiServices.
//   PPI database     descriptors are kept by address, in install order, and used in place.
//                    InstallPpi takes a descriptor list up to the TERMINATE_LIST flag and
//                    installs all or nothing; ReInstallPpi swaps one descriptor for another;
//                    LocatePpi counts instances of a GUID in install order.
//   HOB list         one buffer: the hand-off HOB (PHIT) first, then every HOB in creation
//                    order, the end HOB always last. HOBs never move. A new HOB's body is
//                    filled with FillByte (not zeros), so code that reads what it never wrote
//                    shows up. CreateHob wants a length of at least 8 that is a multiple of 8.
//   Pool             AllocatePool carves a memory pool HOB (type 7) out of the HOB list, as
//                    PI cores do; the buffer follows its 8-byte header.
//   ReportStatusCode is passed to the ReportStatusCode member of the first installed
//                    EFI_PEI_PROGRESS_CODE_PPI; without one it returns EFI_NOT_AVAILABLE_YET.
//   Faults           FailService makes chosen calls of one service fail with a given status
//                    and no other effect (optionally leaving a stale value in the output).
//   Dump             HobListBytes / DumpHobList give the bytes of the list, start through
//                    the end HOB, as a debugger would save them.
//
// Services check that they are called with Services(); a call with any other pointer throws
// std::logic_error, so a module that passes a wrong services pointer fails its test loudly.
// Tests normally use ThePeiCore() through PeiCoreTest (PeiCoreTest.h).
#pragma once

#include <Host/Machine/SimMachine.h>
#include <Keru/X86.h>
#include <Pi/Hob.h>
#include <Pi/PeiServices.h>

#include <string>
#include <vector>

namespace sim {

enum class PeiService {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  GetHobList,
  CreateHob,
  AllocatePool,
  ReportStatusCode,
};
// The services by name, in the order above (fault sweeps and failure messages print them).
inline constexpr const char *kPeiServiceNames[] = {
    "InstallPpi", "ReInstallPpi", "LocatePpi",       "GetHobList",
    "CreateHob",  "AllocatePool", "ReportStatusCode"};
inline constexpr UINTN kPeiServiceCount = sizeof(kPeiServiceNames) / sizeof(kPeiServiceNames[0]);
static_assert(kPeiServiceCount == static_cast<UINTN>(PeiService::ReportStatusCode) + 1,
              "one name for each PEI service");
inline const char *PeiServiceName(PeiService Which) {
  return kPeiServiceNames[static_cast<UINTN>(Which)];
}

class PeiCore {
 public:
  static constexpr UINTN kDefaultHobSpace = 64 * 1024;
  static constexpr UINTN kPpiCapacity = 128;
  static constexpr UINTN kForever = ~UINTN{0};

  // A fresh core: services table, IDT loaded with the services pointer below its base, empty
  // PPI database, a HOB list holding the PHIT and the end HOB, no faults, no call counts.
  void Reset(UINTN HobSpace = kDefaultHobSpace);

  const EFI_PEI_SERVICES **Services() { return &TablePointer; }
  // The table itself, for a test that wants to put its own function in a member.
  EFI_PEI_SERVICES &Table() { return ServicesTable; }
  // The IDT register image of the core's IDT (what Reset loaded into the machine).
  IdtRecord Idtr() const;
  // Writes the 8 bytes below the core's IDT base (0: no services pointer).
  void SetServicesSlot(UINT64 Value);

  // Enters a PEIM as the dispatcher does: no file handle, the services pointer.
  EFI_STATUS RunPeim(EFI_PEIM_ENTRY_POINT2 Entry);
  // The PEI service ReportStatusCode, called as a PEIM calls it.
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                              UINT32 Instance = 0, const EFI_GUID *CallerId = nullptr,
                              const EFI_STATUS_CODE_DATA *Data = nullptr);

  // Calls After + 1 to After + Times of Service, counted from now, return Status and do
  // nothing else. When StaleOutput is not null, a failing call also stores it where the
  // service would have stored its result (the HOB, buffer, list or PPI pointer).
  void FailService(PeiService Service, EFI_STATUS Status, UINTN After = 0, UINTN Times = kForever,
                   void *StaleOutput = nullptr);
  void ClearFaults();
  // Calls of Service since Reset, failed ones included.
  UINTN Calls(PeiService Service) const { return CallCount[static_cast<UINTN>(Service)]; }

  // HOB list. AppendHob and AppendGuidHob add HOBs as the platform would (no call counted,
  // no fault applied); they return the new HOB, or null when the list is full.
  void *HobList() { return HobSpace.data(); }
  void *AppendHob(UINT16 Type, UINT16 Length);
  void *AppendGuidHob(const EFI_GUID &Name, const void *Data, UINT16 DataLength);
  std::vector<UINT8> HobListBytes() const;
  bool DumpHobList(const std::string &Path) const;
  UINT8 FillByte = 0xA5;

  // PPI database: the interface of instance Instance of Guid, or null.
  void *InstalledPpi(const EFI_GUID &Guid, UINTN Instance = 0) const;
  UINTN InstalledPpiCount() const { return Ppis.size(); }

 private:
  struct Fault {
    EFI_STATUS Status = EFI_SUCCESS;
    UINTN After = 0;
    UINTN Times = 0;
    void *StaleOutput = nullptr;
  };

  SIM_ANY_STACK static EFI_STATUS EFIAPI InstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                                           const EFI_PEI_PPI_DESCRIPTOR *PpiList);
  static EFI_STATUS EFIAPI ReInstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                               const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
  SIM_ANY_STACK static EFI_STATUS EFIAPI LocatePpiService(const EFI_PEI_SERVICES **PeiServices,
                                                          const EFI_GUID *Guid, UINTN Instance,
                                                          EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                                          void **Ppi);
  static EFI_STATUS EFIAPI GetHobListService(const EFI_PEI_SERVICES **PeiServices, void **HobList);
  static EFI_STATUS EFIAPI CreateHobService(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                            UINT16 Length, void **Hob);
  static EFI_STATUS EFIAPI AllocatePoolService(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                               void **Buffer);
  SIM_ANY_STACK static EFI_STATUS EFIAPI ReportStatusCodeService(
      const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
      UINT32 Instance, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);

  // Counts the call; true when a fault applies (the stale output, if any, is stored).
  static bool Enter(const EFI_PEI_SERVICES **PeiServices, PeiService Service, void **Output,
                    EFI_STATUS *Status);
  EFI_HOB_GENERIC_HEADER *EndHob();
  void *Carve(UINT16 Type, UINT16 Length);
  const EFI_PEI_PPI_DESCRIPTOR *FindPpi(const EFI_GUID &Guid, UINTN Instance) const;

  EFI_PEI_SERVICES ServicesTable{};
  const EFI_PEI_SERVICES *TablePointer = nullptr;
  // Slot 0 is the services pointer below the IDT base; the gates follow.
  std::vector<UINT64> IdtSpace;
  std::vector<UINT64> HobSpace;  // 8-byte aligned HOB storage
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis;
  Fault Faults[kPeiServiceCount]{};
  UINTN CallCount[kPeiServiceCount]{};
};

// The one PEI core of the host build.
PeiCore &ThePeiCore();

}  // namespace sim
