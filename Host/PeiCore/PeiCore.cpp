/*
 * Models the PEI core for the host build: a services table, a PPI database and a HOB list in
 * ordinary host memory. Reset builds all of it and points the simulated IDTR at an IDT with the
 * services pointer in front. Each service function first calls Enter, which checks the pointer,
 * counts the call and may inject a fault, and then works on the one ThePeiCore instance. HOBs and
 * pool memory both come from Carve, which grows a single list; the space is reclaimed only by
 * Reset.
 */
#include "PeiCore.h"

#include <Host/Machine/SimMachine.h>
#include <Ppi/StatusCode.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr UINTN kIdtGates = 32;
constexpr UINTN kIdtGateSize = 16;
constexpr UINT32 kHandoffVersion = 0x0009;
constexpr UINT16 kHobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
// PI 1.7 services table revision: major in the high half, minor in the low half.
constexpr UINT32 kPeiServicesRevision = (1U << 16) | 70U;

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

UINT8 *Bytes(void *Pointer) {
  return static_cast<UINT8 *>(Pointer);
}

}  // namespace

PeiCore &ThePeiCore() {
  static PeiCore Instance;
  return Instance;
}

void PeiCore::Reset(UINTN HobSpaceSize) {
  ServicesTable = {};
  ServicesTable.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  ServicesTable.Hdr.Revision = kPeiServicesRevision;
  ServicesTable.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  ServicesTable.InstallPpi = InstallPpiService;
  ServicesTable.ReInstallPpi = ReInstallPpiService;
  ServicesTable.LocatePpi = LocatePpiService;
  ServicesTable.GetHobList = GetHobListService;
  ServicesTable.CreateHob = CreateHobService;
  ServicesTable.AllocatePool = AllocatePoolService;
  ServicesTable.ReportStatusCode = ReportStatusCodeService;
  TablePointer = &ServicesTable;

  // One quadword for the services pointer and 64 for the gates: 1 + 32 * 16 / 8 = 65.
  IdtSpace.assign(1 + kIdtGates * kIdtGateSize / sizeof(UINT64), 0);
  // On X64 the PI convention keeps the services pointer in the 8 bytes just below the IDT base,
  // where PEI code finds it through IDTR.
  IdtSpace[0] = reinterpret_cast<UINT64>(Services());
  // This must follow the assign above, which may move the storage whose address Idtr() takes.
  TheMachine().Idtr = Idtr();

  Ppis.clear();
  ClearFaults();
  for (UINTN &Count : CallCount) {
    Count = 0;
  }

  // The size in bytes is rounded up to whole quadwords, so 100 becomes 13 quadwords or 104 bytes.
  // Quadword storage also keeps the HOBs 8-byte aligned.
  HobSpace.assign((HobSpaceSize + 7) / 8, 0);
  const UINTN Size = HobSpace.size() * sizeof(UINT64);
  if (Size < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + kHobHeaderSize) {
    throw std::logic_error("PEI core double: HOB space too small for the PHIT and the end HOB");
  }
  // Carve finds its place by walking to the end HOB, so one must exist first. In zeroed space the
  // walk would meet length 0 and never advance.
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(HobList());
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, kHobHeaderSize, 0};
  // The size check above guarantees that this fits, so the result is not null. Carve leaves the
  // PHIT fields alone when the new HOB is the PHIT itself; they are set below, after its fill.
  auto *Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(
      Carve(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)));
  Phit->Version = kHandoffVersion;
  Phit->BootMode = 0;
  Phit->EfiMemoryBottom = reinterpret_cast<UINT64>(HobList());
  Phit->EfiMemoryTop = Phit->EfiMemoryBottom + Size;
  Phit->EfiFreeMemoryTop = Phit->EfiMemoryTop;
  Phit->EfiEndOfHobList = reinterpret_cast<UINT64>(EndHob());
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + kHobHeaderSize;
}

IdtRecord PeiCore::Idtr() const {
  IdtRecord Record{};
  // The limit is the offset of the last valid byte, 32 * 16 - 1 = 511.
  Record.Limit = static_cast<UINT16>(kIdtGates * kIdtGateSize - 1);
  Record.Base = reinterpret_cast<UINT64>(IdtSpace.data() + 1);
  return Record;
}

// Changes what code finds below the IDT base. Enter still accepts only the value of Services(), so
// a service called with another pointer throws.
void PeiCore::SetServicesSlot(UINT64 Value) {
  IdtSpace.at(0) = Value;
}

// The PEIM gets a null file handle, so this suits only entry points that do not use it.
EFI_STATUS PeiCore::RunPeim(EFI_PEIM_ENTRY_POINT2 Entry) {
  return Entry(nullptr, Services());
}

// The call goes through the table as a PEIM's would, so it is counted and subject to injected
// faults.
EFI_STATUS PeiCore::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data) {
  const EFI_PEI_SERVICES **PeiServices = Services();
  return (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

// Lets the next After calls through, then fails Times calls with Status. With After 2 and Times 1,
// only the third call fails. A new fault replaces the earlier one for the same service.
void PeiCore::FailService(PeiService Service, EFI_STATUS Status, UINTN After, UINTN Times,
                          void *StaleOutput) {
  Faults[static_cast<UINTN>(Service)] = {Status, After, Times, StaleOutput};
}

void PeiCore::ClearFaults() {
  for (Fault &Entry : Faults) {
    Entry = {};
  }
}

// True means that the service must return *Status at once without doing its work. On false,
// *Status is not written, so callers may read it only after true.
bool PeiCore::Enter(const EFI_PEI_SERVICES **PeiServices, PeiService Service, void **Output,
                    EFI_STATUS *Status) {
  PeiCore &Core = ThePeiCore();
  if (PeiServices != Core.Services()) {
    throw std::logic_error("PEI service called with a pointer other than the services pointer");
  }
  const auto Index = static_cast<UINTN>(Service);
  ++Core.CallCount[Index];
  Fault &Entry = Core.Faults[Index];
  if (Entry.After > 0) {
    --Entry.After;
    return false;
  }
  if (Entry.Times == 0) {
    return false;
  }
  if (Entry.Times != kForever) {
    --Entry.Times;
  }
  // The output can be filled although the call fails, which exposes a caller that uses it without
  // checking the status.
  if (Entry.StaleOutput != nullptr && Output != nullptr) {
    *Output = Entry.StaleOutput;
  }
  *Status = Entry.Status;
  return true;
}

EFI_HOB_GENERIC_HEADER *PeiCore::EndHob() {
  // Each HobLength leads to the next header, so the walk relies on nonzero lengths and on an end
  // HOB being present.
  auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(HobList());
  while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bytes(Hob) + Hob->HobLength);
  }
  return Hob;
}

// A new HOB where the end HOB stands, the end HOB moved behind it; null when it does not fit.
void *PeiCore::Carve(UINT16 Type, UINT16 Length) {
  EFI_HOB_GENERIC_HEADER *Hob = EndHob();
  const UINTN Used = static_cast<UINTN>(Bytes(Hob) - Bytes(HobList()));
  // Used excludes the old end HOB, which the new HOB overwrites, so room for an end HOB is added
  // back. In 128 bytes with 56 used, a length of 64 just fits and 72 does not.
  if (Used + Length + kHobHeaderSize > HobSpace.size() * sizeof(UINT64)) {
    return nullptr;
  }
  // The body keeps FillByte until the caller writes it. Length is not checked here: callers must
  // pass a multiple of 8 that covers the header.
  std::memset(Hob, FillByte, Length);
  *Hob = {Type, Length, 0};
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bytes(Hob) + Length);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, kHobHeaderSize, 0};
  auto *Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList());
  if (Phit != static_cast<void *>(Hob)) {
    Phit->EfiEndOfHobList = reinterpret_cast<UINT64>(End);
    Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + kHobHeaderSize;
  }
  return Hob;
}

void *PeiCore::AppendHob(UINT16 Type, UINT16 Length) {
  // A bad length from a test is a mistake in the test and throws, while CreateHobService reports
  // it as a status. Lack of space returns null.
  if (Length < kHobHeaderSize || Length % 8 != 0) {
    throw std::logic_error("PEI core double: a HOB length is a multiple of 8, at least 8");
  }
  return Carve(Type, Length);
}

// The data length is not padded. The GUID HOB header takes 24 bytes, so 16 bytes of data make a
// HOB of 40, while 12 make 36 and AppendHob throws. With null Data the payload keeps FillByte.
void *PeiCore::AppendGuidHob(const EFI_GUID &Name, const void *Data, UINT16 DataLength) {
  auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(AppendHob(
      EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + DataLength)));
  if (Hob != nullptr) {
    Hob->Name = Name;
    if (Data != nullptr) {
      std::memcpy(Bytes(Hob) + sizeof(EFI_HOB_GUID_TYPE), Data, DataLength);
    }
  }
  return Hob;
}

// The copy includes the end HOB. The const_cast is needed because EndHob is not const, though it
// only reads.
std::vector<UINT8> PeiCore::HobListBytes() const {
  auto &Self = const_cast<PeiCore &>(*this);
  const UINT8 *Start = Bytes(Self.HobList());
  const UINT8 *End = Bytes(Self.EndHob()) + kHobHeaderSize;
  return std::vector<UINT8>(Start, End);
}

bool PeiCore::DumpHobList(const std::string &Path) const {
  const std::vector<UINT8> Image = HobListBytes();
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Image.data()),
             static_cast<std::streamsize>(Image.size()));
  return static_cast<bool>(File);
}

const EFI_PEI_PPI_DESCRIPTOR *PeiCore::FindPpi(const EFI_GUID &Guid, UINTN Instance) const {
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor : Ppis) {
    // Instance is decremented only on a GUID match, because && stops early otherwise. Instance 1
    // therefore skips the first match and returns the second, in database order.
    if (SameGuid(*Descriptor->Guid, Guid) && Instance-- == 0) {
      return Descriptor;
    }
  }
  return nullptr;
}

// Null means either no such PPI or a descriptor whose Ppi is null.
void *PeiCore::InstalledPpi(const EFI_GUID &Guid, UINTN Instance) const {
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = FindPpi(Guid, Instance);
  return Descriptor == nullptr ? nullptr : Descriptor->Ppi;
}

EFI_STATUS EFIAPI PeiCore::InstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                             const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::InstallPpi, nullptr, &Status)) {
    return Status;
  }
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // All or nothing: the whole list is checked before anything is installed.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> List;
  // The caller's array must end with a descriptor flagged TERMINATE_LIST, as nothing else bounds
  // the walk. An entry without the PPI flag, such as a notification, refuses the whole list.
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; ++Descriptor) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    List.push_back(Descriptor);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  PeiCore &Core = ThePeiCore();
  if (Core.Ppis.size() + List.size() > kPpiCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only pointers are stored, so the descriptors must stay valid while they are in the database.
  Core.Ppis.insert(Core.Ppis.end(), List.begin(), List.end());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCore::ReInstallPpiService(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                               const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::ReInstallPpi, nullptr, &Status)) {
    return Status;
  }
  if (OldPpi == nullptr || NewPpi == nullptr || NewPpi->Guid == nullptr ||
      (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The match is by descriptor address, not GUID. Replacing the entry in place keeps the database
  // order, on which instance numbers depend.
  for (const EFI_PEI_PPI_DESCRIPTOR *&Descriptor : ThePeiCore().Ppis) {
    if (Descriptor == OldPpi) {
      Descriptor = NewPpi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiCore::LocatePpiService(const EFI_PEI_SERVICES **PeiServices,
                                            const EFI_GUID *Guid, UINTN Instance,
                                            EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi) {
  EFI_STATUS Status;
  // A stale output goes to Ppi only; PpiDescriptor stays untouched on a fault.
  if (Enter(PeiServices, PeiService::LocatePpi, Ppi, &Status)) {
    return Status;
  }
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_PEI_PPI_DESCRIPTOR *Found = ThePeiCore().FindPpi(*Guid, Instance);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (PpiDescriptor != nullptr) {
    *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Found);
  }
  *Ppi = Found->Ppi;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCore::GetHobListService(const EFI_PEI_SERVICES **PeiServices, void **HobList) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::GetHobList, HobList, &Status)) {
    return Status;
  }
  // The null check comes after Enter, so a bad call still counts and an injected fault takes
  // precedence over it.
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = ThePeiCore().HobList();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCore::CreateHobService(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                            UINT16 Length, void **Hob) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::CreateHob, Hob, &Status)) {
    return Status;
  }
  // Lengths are refused rather than rounded: 20 fails, 24 is accepted.
  if (Hob == nullptr || Length < kHobHeaderSize || Length % 8 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  void *Created = ThePeiCore().Carve(Type, Length);
  if (Created == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Hob = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCore::AllocatePoolService(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                               void **Buffer) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::AllocatePool, Buffer, &Status)) {
    return Status;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is rounded up to 8 and the header added, so 10 bytes take a HOB of 24.
  const UINTN Length = kHobHeaderSize + ((Size + 7) & ~UINTN{7});
  // The test on Size catches huge values whose rounding would wrap to a small Length. The test on
  // Length keeps it within UINT16 at a multiple of 8, so the largest request is 0xFFF0 bytes.
  if (Size > 0xFFFF || Length > 0xFFF8) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Pool = ThePeiCore().Carve(EFI_HOB_TYPE_MEMORY_POOL, static_cast<UINT16>(Length));
  if (Pool == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Bytes(Pool) + kHobHeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCore::ReportStatusCodeService(const EFI_PEI_SERVICES **PeiServices,
                                                   EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                   const EFI_GUID *CallerId,
                                                   const EFI_STATUS_CODE_DATA *Data) {
  EFI_STATUS Status;
  if (Enter(PeiServices, PeiService::ReportStatusCode, nullptr, &Status)) {
    return Status;
  }
  // The lookup runs on each call, so a reinstalled PPI takes effect at once. It bypasses
  // LocatePpiService and so neither counts as a LocatePpi call nor uses up its fault.
  const auto *ProgressCode = static_cast<const EFI_PEI_PROGRESS_CODE_PPI *>(
      ThePeiCore().InstalledPpi(gEfiPeiStatusCodePpiGuid));
  if (ProgressCode == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return ProgressCode->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

}  // namespace sim
