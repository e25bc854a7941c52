// PEI services of the test core.
//
// The PPI database keeps descriptors by address in installation order and uses them in
// place. The HOB list lives in one region: the hand-off HOB first, new HOBs appended where
// the end HOB stood, the end HOB moved behind them; the pool is carved from the same list
// as memory pool HOBs. ReportStatusCode goes to the installed progress code PPI.
#include "Pei/PeiCore.h"

#include "Machine/Console.h"
#include "Machine/Memory.h"

namespace keru::platform {
namespace {

using namespace pi;

// This bounds the whole database and also the length of a single list that CoreInstallPpi accepts.
constexpr UINTN kPpiCapacity = 64;
// Reports beyond this number are still forwarded to the progress code PPI, but they leave no
// record.
constexpr UINTN kReportCapacity = 256;

constinit PeiServices mServices = {};
// Services are identified by the address of this pointer, not by the address of the table. Callers
// pass &mServicesPointer and reach a member through two dereferences.
constinit const PeiServices *mServicesPointer = &mServices;
constinit IdtArea mPeiIdt = {};
// The entries are the installers' own descriptors, so a descriptor must stay valid and unmoved
// while it is below mPpiCount. One on a stack frame that has returned would dangle here.
constinit const PpiDescriptor *mPpis[kPpiCapacity] = {};
constinit UINTN mPpiCount = 0;
constinit StatusReport mReports[kReportCapacity] = {};
constinit UINTN mReportCount = 0;
// PeiInitialize resets neither this count nor mFailPool, so both carry over into a second
// initialisation.
constinit UINTN mUnexpectedCalls = 0;
constinit bool mFailPool = false;

// A mismatch is reported through Expect and also counted as an unexpected call. The caller then
// returns EFI_INVALID_PARAMETER without touching any state.
bool CalledWithOurServices(Services Pointer, const char *Service) {
  if (Pointer == &mServicesPointer) {
    return true;
  }
  Expect(false, "%s called with services pointer %p, not %p", Service, (const void *)Pointer,
         (const void *)&mServicesPointer);
  mUnexpectedCalls++;
  return false;
}

HobHeader *EndHob() {
  return (HobHeader *)HobList()->EfiEndOfHobList;
}

// Shared by CreateHob, AllocatePool and CreateCoreGuidHob. Length includes the header. The body of
// the new HOB is not written, so in a fresh region its bytes still read 0xAF. On null the list is
// unchanged.
HobHeader *AppendHob(UINT16 Type, UINTN Length) {
  // Rounding up to a multiple of 8 keeps the next header aligned: 29 becomes 32. The hand-off HOB
  // is 56 bytes, so the chain starts aligned as well.
  Length = (Length + 7) & ~(UINTN)7;
  HandoffHob *Handoff = HobList();
  // 0xFFF8 is the largest multiple of 8 that the 16-bit HobLength can hold. A length of zero stays
  // zero and fails the lower bound.
  if (Length < sizeof(HobHeader) || Length > 0xFFF8) {
    return nullptr;
  }
  UINT64 NewHob = Handoff->EfiEndOfHobList;
  UINT64 NewEnd = NewHob + Length;
  // The end HOB needs its 8 bytes behind the new HOB too, so a HOB that would fill the region
  // exactly is refused.
  if (NewEnd + sizeof(HobHeader) > Handoff->EfiFreeMemoryTop) {
    return nullptr;
  }
  HobHeader *Hob = (HobHeader *)NewHob;
  Hob->HobType = Type;
  Hob->HobLength = (UINT16)Length;
  Hob->Reserved = 0;
  HobHeader *End = (HobHeader *)NewEnd;
  End->HobType = kHobEnd;
  End->HobLength = sizeof(HobHeader);
  End->Reserved = 0;
  // This field holds the address of the end HOB itself, not the address behind it. The next append
  // starts here, and HobListLength has to add the end header's size.
  Handoff->EfiEndOfHobList = NewEnd;
  Handoff->EfiFreeMemoryBottom = NewEnd + sizeof(HobHeader);
  return Hob;
}

// The first loop only validates and counts, the second one stores. Duplicate GUIDs are accepted,
// and LocatePpi tells them apart by instance number.
EFI_STATUS EFIAPI CoreInstallPpi(Services PeiServices, const PpiDescriptor *List) {
  if (!CalledWithOurServices(PeiServices, "InstallPpi") || List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list first: all of it is installed, or nothing.
  UINTN Count = 0;
  for (const PpiDescriptor *Entry = List;; Entry++) {
    // A notification descriptor without the PPI flag is turned away here, and with it the whole
    // list.
    if ((Entry->Flags & kPpiFlagPpi) == 0 || Entry->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    if ((Entry->Flags & kPpiFlagTerminate) != 0) {
      break;
    }
    // Stops the walk over a list that has no terminating entry. The test comes after the terminate
    // check, so a list of exactly 64 entries with the flag on the last one still passes.
    if (Count == kPpiCapacity) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // With 60 entries installed, a list of 5 is refused as a whole and the database stays at 60.
  if (mPpiCount + Count > kPpiCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    mPpis[mPpiCount++] = &List[Index];
  }
  return EFI_SUCCESS;
}

// Old is matched by address, not by GUID. New takes over the same slot, so the instance order of
// the other entries does not change.
EFI_STATUS EFIAPI CoreReInstallPpi(Services PeiServices, const PpiDescriptor *Old,
                                   const PpiDescriptor *New) {
  if (!CalledWithOurServices(PeiServices, "ReInstallPpi") || Old == nullptr || New == nullptr ||
      (New->Flags & kPpiFlagPpi) == 0 || New->Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    if (mPpis[Index] == Old) {
      mPpis[Index] = New;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Either output may be null when the caller does not want it. Neither is written when the lookup
// fails.
EFI_STATUS EFIAPI CoreLocatePpi(Services PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                const PpiDescriptor **Descriptor, void **Ppi) {
  if (!CalledWithOurServices(PeiServices, "LocatePpi") || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PpiDescriptor *Found = FindPpiDescriptor(*Guid, Instance);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Descriptor != nullptr) {
    *Descriptor = Found;
  }
  if (Ppi != nullptr) {
    *Ppi = Found->Ppi;
  }
  return EFI_SUCCESS;
}

// The boot mode has no copy outside the hand-off HOB, so a module that reads the HOB list directly
// sees the same value as one that calls the service.
EFI_STATUS EFIAPI CoreGetBootMode(Services PeiServices, UINT32 *BootMode) {
  if (!CalledWithOurServices(PeiServices, "GetBootMode") || BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = HobList()->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetBootMode(Services PeiServices, UINT32 BootMode) {
  if (!CalledWithOurServices(PeiServices, "SetBootMode")) {
    return EFI_INVALID_PARAMETER;
  }
  HobList()->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetHobList(Services PeiServices, void **List) {
  if (!CalledWithOurServices(PeiServices, "GetHobList") || List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *List = HobList();
  return EFI_SUCCESS;
}

// The HOB may end up longer than asked: Length 20 is stored as 24. A Length above 0xFFF8 rounds
// past the limit and comes back as EFI_OUT_OF_RESOURCES, like a full region.
EFI_STATUS EFIAPI CoreCreateHob(Services PeiServices, UINT16 Type, UINT16 Length, void **Hob) {
  if (!CalledWithOurServices(PeiServices, "CreateHob") || Hob == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HobHeader *Created = AppendHob(Type, Length);
  if (Created == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Hob = Created;
  return EFI_SUCCESS;
}

// The buffer starts directly behind the pool HOB's header and is not cleared. Nothing here gives
// pool back; PeiInitialize restarts the region. Size 0 succeeds with a bare header, which leaves
// the caller no bytes to use.
EFI_STATUS EFIAPI CoreAllocatePool(Services PeiServices, UINTN Size, void **Buffer) {
  if (!CalledWithOurServices(PeiServices, "AllocatePool") || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The forced failure comes after the argument checks, so a bad call still reports
  // EFI_INVALID_PARAMETER. CreateHob and CreateCoreGuidHob ignore the switch.
  if (mFailPool) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size is compared before the header is added, because the sum could wrap: the largest UINTN
  // plus 8 gives 7, which AppendHob would round to 8 and accept.
  HobHeader *Pool = Size <= 0xFFF0 - sizeof(HobHeader)
                        ? AppendHob(kHobMemoryPool, sizeof(HobHeader) + Size)
                        : nullptr;
  if (Pool == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Pool + 1;
  return EFI_SUCCESS;
}

// The call is recorded first, then forwarded, and the record gets the result last. Tests can
// therefore see reports that arrived before any progress code PPI existed.
EFI_STATUS EFIAPI CoreReportStatusCode(Services PeiServices, UINT32 Type, UINT32 Value,
                                       UINT32 Instance, const EFI_GUID *CallerId,
                                       const StatusCodeData *Data) {
  if (!CalledWithOurServices(PeiServices, "ReportStatusCode")) {
    return EFI_INVALID_PARAMETER;
  }
  // The slot is claimed before the PPI runs, so a report made from inside the handler takes the
  // next slot and the log keeps the order in which calls began.
  StatusReport *Report = mReportCount < kReportCapacity ? &mReports[mReportCount++] : nullptr;
  if (Report != nullptr) {
    *Report = StatusReport{Type, Value, Instance, CallerId != nullptr, Data != nullptr, {}, 0};
    if (CallerId != nullptr) {
      CopyBytes(&Report->CallerId, CallerId, sizeof(EFI_GUID));
    }
  }
  // This is what the caller gets, and what the record keeps, while no progress code PPI is
  // installed.
  EFI_STATUS Status = EFI_NOT_AVAILABLE_YET;
  // The lookup is repeated on every report, so a PPI installed or replaced in between takes effect
  // with the next one. With several installed, the first in the database wins.
  auto *Ppi = (const ProgressCodePpi *)FindPpi(kProgressCodePpiGuid);
  if (Ppi != nullptr) {
    Status = Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
  }
  if (Report != nullptr) {
    Report->Result = Status;
  }
  return Status;
}

EFI_STATUS EFIAPI CoreNotifyPpi(Services, const void *) {
  Expect(false, "NotifyPpi called: no module of this system asks for notifications");
  mUnexpectedCalls++;
  return EFI_UNSUPPORTED;
}

// The members that no module of this system uses: each says which one was called.
template <UINTN Member>
EFI_STATUS EFIAPI UnusedService() {
  // The position in this list is the template argument used in PeiInitialize: UnusedService<5>
  // stands in the CopyMem member and prints kNames[5]. A change on one side needs the same change
  // on the other.
  static constexpr const char *kNames[] = {"FfsFindNextVolume",
                                           "FfsFindNextFile",
                                           "FfsFindSectionData",
                                           "InstallPeiMemory",
                                           "AllocatePages",
                                           "CopyMem",
                                           "SetMem",
                                           "ResetSystem",
                                           "CpuIo",
                                           "PciCfg",
                                           "FfsFindFileByName",
                                           "FfsGetFileInfo",
                                           "FfsGetVolumeInfo",
                                           "RegisterForShadow",
                                           "FindSectionData3",
                                           "FfsGetFileInfo2",
                                           "ResetSystem2",
                                           "FreePages"};
  Expect(false, "PEI service %s called: this core does not offer it", kNames[Member]);
  mUnexpectedCalls++;
  return EFI_UNSUPPORTED;
}

}  // namespace

// Has to run before anything that walks the HOB list or installs PPIs. A later call starts over:
// the HOB region is refilled, and PPIs and reports recorded until then are forgotten.
void PeiInitialize(UINT32 BootMode) {
  mServices.Hdr =
      TableHeader{kPeiServicesSignature, kPeiServicesRevision, sizeof(PeiServices), 0, 0};
  // The members are plain void pointers, so the compiler does not compare a function's signature
  // with its slot. A wrong pairing shows only when a caller uses the slot.
  mServices.InstallPpi = (void *)&CoreInstallPpi;
  mServices.ReInstallPpi = (void *)&CoreReInstallPpi;
  mServices.LocatePpi = (void *)&CoreLocatePpi;
  mServices.NotifyPpi = (void *)&CoreNotifyPpi;
  mServices.GetBootMode = (void *)&CoreGetBootMode;
  mServices.SetBootMode = (void *)&CoreSetBootMode;
  mServices.GetHobList = (void *)&CoreGetHobList;
  mServices.CreateHob = (void *)&CoreCreateHob;
  mServices.FfsFindNextVolume = (void *)&UnusedService<0>;
  mServices.FfsFindNextFile = (void *)&UnusedService<1>;
  mServices.FfsFindSectionData = (void *)&UnusedService<2>;
  mServices.InstallPeiMemory = (void *)&UnusedService<3>;
  mServices.AllocatePages = (void *)&UnusedService<4>;
  mServices.AllocatePool = (void *)&CoreAllocatePool;
  mServices.CopyMem = (void *)&UnusedService<5>;
  mServices.SetMem = (void *)&UnusedService<6>;
  mServices.ReportStatusCode = (void *)&CoreReportStatusCode;
  mServices.ResetSystem = (void *)&UnusedService<7>;
  mServices.CpuIo = (void *)&UnusedService<8>;
  mServices.PciCfg = (void *)&UnusedService<9>;
  mServices.FfsFindFileByName = (void *)&UnusedService<10>;
  mServices.FfsGetFileInfo = (void *)&UnusedService<11>;
  mServices.FfsGetVolumeInfo = (void *)&UnusedService<12>;
  mServices.RegisterForShadow = (void *)&UnusedService<13>;
  mServices.FindSectionData3 = (void *)&UnusedService<14>;
  mServices.FfsGetFileInfo2 = (void *)&UnusedService<15>;
  mServices.ResetSystem2 = (void *)&UnusedService<16>;
  mServices.FreePages = (void *)&UnusedService<17>;

  // A HOB list whose body bytes read 0xAF until written, so that a module relying on
  // memory it never initialised shows up in the checks.
  SetBytes((void *)kHobRegionBase, 0xAF, kHobRegionSize);
  auto *Handoff = (HandoffHob *)kHobRegionBase;
  Handoff->Header = HobHeader{kHobHandoff, sizeof(HandoffHob), 0};
  Handoff->Version = kHandoffVersion;
  Handoff->BootMode = BootMode;
  Handoff->EfiMemoryTop = kHobRegionBase + kHobRegionSize;
  Handoff->EfiMemoryBottom = kHobRegionBase;
  // AppendHob takes this as its upper limit and does not move it, since HOBs and pool both grow
  // upwards from the bottom.
  Handoff->EfiFreeMemoryTop = kHobRegionBase + kHobRegionSize;
  // With the region at 0x500000 and a hand-off HOB of 56 bytes, the end HOB lands at 0x500038 and
  // free memory begins at 0x500040.
  Handoff->EfiEndOfHobList = kHobRegionBase + sizeof(HandoffHob);
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(HobHeader);
  *EndHob() = HobHeader{kHobEnd, sizeof(HobHeader), 0};

  // Resetting the counts is enough: the old array entries remain but lie outside the range that
  // lookups visit.
  mPpiCount = 0;
  mReportCount = 0;
  FillIdt(mPeiIdt);
  // The slot is filled before the IDT is loaded, so the services pointer is already in place once
  // the register points at this area.
  mPeiIdt.ServicesSlot = (UINT64)&mServicesPointer;
  LoadPeiIdt();
}

pi::Services PeiServicesPointer() {
  return &mServicesPointer;
}

IdtRecord PeiIdtRegister() {
  return IdtRegisterFor(mPeiIdt);
}

// Kept apart from PeiInitialize so that the PEI IDT can be loaded again without rebuilding the
// table or the HOB list.
void LoadPeiIdt() {
  IdtRecord Idtr = PeiIdtRegister();
  LoadIdtRegister(&Idtr);
}

pi::HandoffHob *HobList() {
  return (HandoffHob *)kHobRegionBase;
}

// After must be a HOB of this list, usually the previous result. Its own HobLength leads to the
// HOB behind it, so passing each result back visits every match once.
pi::GuidHob *FindGuidHob(const EFI_GUID &Guid, const void *After) {
  auto *Cursor =
      (HobHeader *)(After != nullptr ? (UINT64)After + ((const HobHeader *)After)->HobLength
                                     : kHobRegionBase);
  for (; Cursor->HobType != kHobEnd; Cursor = (HobHeader *)((UINT64)Cursor + Cursor->HobLength)) {
    // A length of zero would keep the cursor in place forever, and one below 8 would land inside
    // the current header.
    if (Cursor->HobLength < sizeof(HobHeader)) {
      Fatal("HOB list broken at %p: HobLength %u", (void *)Cursor, Cursor->HobLength);
    }
    if (Cursor->HobType == kHobGuidExtension && SameGuid(&((GuidHob *)Cursor)->Name, &Guid)) {
      return (GuidHob *)Cursor;
    }
  }
  return nullptr;
}

UINTN CountGuidHobs(const EFI_GUID &Guid) {
  UINTN Count = 0;
  for (GuidHob *Hob = FindGuidHob(Guid); Hob != nullptr; Hob = FindGuidHob(Guid, Hob)) {
    Count++;
  }
  return Count;
}

// Returns the address of the data behind the 24-byte GUID header; the caller has to fill it.
// HobLength can cover more than DataSize: one data byte makes 25, rounded to 32.
void *CreateCoreGuidHob(const EFI_GUID &Guid, UINTN DataSize) {
  auto *Hob = (GuidHob *)AppendHob(kHobGuidExtension, sizeof(GuidHob) + DataSize);
  if (Hob == nullptr) {
    Fatal("no room for a HOB of %u bytes", (UINT32)(sizeof(GuidHob) + DataSize));
  }
  CopyBytes(&Hob->Name, &Guid, sizeof(EFI_GUID));
  return Hob + 1;
}

// A list with nothing but the hand-off and end HOBs gives 56 + 8 = 64.
UINTN HobListLength() {
  return HobList()->EfiEndOfHobList + sizeof(HobHeader) - kHobRegionBase;
}

void DumpHobList() {
  const UINT8 *Bytes = (const UINT8 *)kHobRegionBase;
  UINTN Length = HobListLength();
  Log("HOBLIST BEGIN %p %u\n", (const void *)Bytes, (UINT32)Length);
  for (UINTN Offset = 0; Offset < Length; Offset += 32) {
    // A full row takes 64 hex digits plus the terminator, which fits in 80. Raising the 32 bytes
    // per row means raising this too.
    char Line[80];
    UINTN Used = 0;
    for (UINTN Index = Offset; Index < Length && Index < Offset + 32; Index++) {
      Used += FormatInto(Line + Used, sizeof(Line) - Used, "%02X", Bytes[Index]);
    }
    Log("HOBLIST %s\n", Line);
  }
  Log("HOBLIST END\n");
}

// Instance counts only the entries with this GUID, in installation order from 0. A value past the
// last match gives null.
const pi::PpiDescriptor *FindPpiDescriptor(const EFI_GUID &Guid, UINTN Instance) {
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    if (SameGuid(mPpis[Index]->Guid, &Guid)) {
      if (Instance == 0) {
        return mPpis[Index];
      }
      Instance--;
    }
  }
  return nullptr;
}

// Null means either that no such PPI is installed or that its descriptor carries a null interface.
// FindPpiDescriptor tells the two apart.
void *FindPpi(const EFI_GUID &Guid) {
  const PpiDescriptor *Descriptor = FindPpiDescriptor(Guid);
  return Descriptor != nullptr ? Descriptor->Ppi : nullptr;
}

// Uses the same checks as a module's call, so the descriptor needs the PPI flag, a GUID and the
// terminate flag on its last entry.
void InstallCorePpi(const pi::PpiDescriptor *Descriptor) {
  EFI_STATUS Status = CoreInstallPpi(&mServicesPointer, Descriptor);
  if (EFI_ERROR(Status)) {
    Fatal("installing a PPI of the platform failed: 0x%llX", Status);
  }
}

// Goes through the table member instead of calling CoreReportStatusCode directly, so the slot
// itself is exercised. Data is null, so the record has HasData false.
EFI_STATUS ReportThroughServices(UINT32 Type, UINT32 Value, UINT32 Instance,
                                 const EFI_GUID *CallerId) {
  auto Report = (ReportStatusCodeFunction)mServices.ReportStatusCode;
  return Report(&mServicesPointer, Type, Value, Instance, CallerId, nullptr);
}

UINTN StatusReportCount() {
  return mReportCount;
}

// Index is not checked and has to be below StatusReportCount. The reference points into the static
// array, whose slots are reused after PeiInitialize.
const StatusReport &StatusReportAt(UINTN Index) {
  return mReports[Index];
}

// The entry point receives the image base and the services pointer. Its status is logged and
// handed back without being judged; that is up to the caller.
EFI_STATUS DispatchPeim(ImageId Id) {
  const ImageRecord &Record = Image(Id);
  Marker("%s entry", Record.Name);
  char What[48];
  FormatInto(What, sizeof(What), "%s entry", Record.Name);
  EFI_STATUS Status = CallImage(What, (const void *)Record.Image.Entry, Record.Image.Base,
                                (UINT64)&mServicesPointer);
  Marker("%s returned 0x%llX", Record.Name, Status);
  return Status;
}

UINTN UnexpectedServiceCalls() {
  return mUnexpectedCalls;
}

// Stays in force for every pool request until it is called again with false.
void FailAllocatePool(bool Fail) {
  mFailPool = Fail;
}

}  // namespace keru::platform
