/*
 * Builds the surroundings of an S3 resume and records what the code under test does with them.
 * Platform::Reset fills the saved structures and sets the agents' handlers; the other set-up
 * methods then publish those structures as lock boxes, a HOB and PPIs. When control reaches an
 * agent's address, its handler logs the visit, then calls back into the resume path, returns or
 * ends the scenario. All of them append to Events(), which therefore shows the order across
 * agents, PPIs and IPIs. ResetStore must come before lock boxes are added, and Reset before PPIs
 * are installed, because it clears their settings.
 */
#include "S3Platform.h"

#include <Host/Machine/SimMachine.h>
#include <Host/PeiCore/PeiCore.h>
#include <Keru/Processor.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace s3 {

namespace {

// Each descriptor here is a list of one. Without the terminate flag the core would read on past it
// for the next descriptor.
constexpr UINTN kInstallOnePpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

UINT64 AddressOf(const void *Pointer) {
  return reinterpret_cast<UINT64>(Pointer);
}

// Both values are passed as 64-bit, so a format must use ll conversions even for narrower fields.
// Text beyond 95 characters is cut off.
std::string Format(const char *Format, UINT64 First, UINT64 Second = 0) {
  char Line[96];
  std::snprintf(Line, sizeof(Line), Format, First, Second);
  return Line;
}

// The call is logged before the range check, so refused calls are recorded too. With MmRegions at
// 2, indexes 0 and 1 succeed and 2 returns EFI_NOT_FOUND, which ends a loop that runs until an
// error.
EFI_STATUS MmAccessCallOf(char Operation, const EFI_PEI_SERVICES **PeiServices, UINTN Index) {
  Platform &Self = ThePlatform();
  Self.MmAccessCalls.push_back({Operation, Index, PeiServices});
  const char *Name = Operation == 'O' ? "Open" : Operation == 'C' ? "Close" : "Lock";
  Events().push_back(std::string(Name) + " " + std::to_string(Index));
  return Index < Self.MmRegions ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MmOpen(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *,
                         UINTN Index) {
  return MmAccessCallOf('O', PeiServices, Index);
}

EFI_STATUS EFIAPI MmClose(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *,
                          UINTN Index) {
  return MmAccessCallOf('C', PeiServices, Index);
}

EFI_STATUS EFIAPI MmLock(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MM_ACCESS_PPI *,
                         UINTN Index) {
  return MmAccessCallOf('L', PeiServices, Index);
}

SIM_ANY_STACK EFI_STATUS EFIAPI Communicate(const EFI_PEI_SMM_COMMUNICATION_PPI *, void *CommBuffer,
                                            UINTN *CommSize) {
  Platform &Self = ThePlatform();
  const auto *Bytes = static_cast<const UINT8 *>(CommBuffer);
  // The bytes are copied now because the caller may reuse its buffer. The buffer must hold at
  // least the 16-byte GUID that is read from its start below.
  Self.CommunicateCalls.push_back({std::vector<UINT8>(Bytes, Bytes + *CommSize), *CommSize});
  EFI_GUID Header;
  std::memcpy(&Header, CommBuffer, sizeof(Header));
  Events().push_back("Communicate " + GuidText(Header));
  return Self.CommunicateResult;
}

SIM_ANY_STACK EFI_STATUS EFIAPI RecordStatusCode(const EFI_PEI_SERVICES **,
                                                 EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                 const EFI_GUID *CallerId,
                                                 const EFI_STATUS_CODE_DATA *Data) {
  Platform &Self = ThePlatform();
  Self.StatusCodes.push_back({Type, Value, Instance, CallerId, Data});
  Events().push_back(Format("StatusCode 0x%08llX 0x%08llX", Type, Value));
  return Self.StatusCodeResult;
}

// Descriptor must stay in place after the call, since the core uses it by address; the callers
// pass members of Platform. A refusal aborts, because a test without its PPI would give a
// misleading result.
void InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
  const EFI_PEI_SERVICES **Services = sim::ThePeiCore().Services();
  if (EFI_ERROR((*Services)->InstallPpi(Services, Descriptor))) {
    std::fprintf(stderr, "S3 platform: the PEI core refused a PPI\n");
    std::abort();
  }
}

}  // namespace

std::vector<std::string> &Events() {
  static std::vector<std::string> List;
  return List;
}

std::string Hex(UINT64 Value) {
  // Only the low 32 bits are shown, without prefix or leading zeros: 0x1000000FF gives "FF".
  return Format("%llX", Value & 0xFFFFFFFF);
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Fixed physical addresses become fixed mappings of the host process, made once.
static void *MapFixed(UINT64 Address, UINTN Size, const char *What) {
  // MAP_FIXED_NOREPLACE fails instead of overwriting a mapping the host process already has there.
  // Kernels that do not know the flag may choose another address, so the result is compared with
  // the requested address, which catches MAP_FAILED as well.
  void *Pages = mmap(reinterpret_cast<void *>(Address), Size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Pages != reinterpret_cast<void *>(Address)) {
    std::fprintf(stderr, "S3 platform: cannot map %s at 0x%llX\n", What, Address);
    std::abort();
  }
  return Pages;
}

LockBoxStore &Store() {
  // The static pointer keeps this to one mapping; a second attempt at the same address would fail
  // and abort.
  static auto *Mapped =
      static_cast<LockBoxStore *>(MapFixed(kLockBoxStoreAddress, 0x1000, "the lock box store"));
  return *Mapped;
}

void *LowMemory() {
  static void *Mapped = MapFixed(kLowMemoryAddress, kLowMemorySize, "low memory");
  return Mapped;
}

// Fill covers the slots too. AddLockBox takes a slot as free when its Size is 0, so after a
// non-zero Fill it finds none and aborts.
void ResetStore(bool WriteSignature, UINT8 Fill) {
  std::memset(&Store(), Fill, sizeof(LockBoxStore));
  if (WriteSignature) {
    Store().Signature = kLockBoxStoreSignature;
  }
}

// Takes the first free slot and does not look for an existing box of the same GUID. Only addresses
// are stored, so Home and SavedCopy must outlive the store's use. A box added with Size 0 leaves
// its slot free, and the next call overwrites it.
LockBoxSlot &AddLockBox(const EFI_GUID &Guid, const void *Home, const void *SavedCopy, UINT32 Size,
                        UINT64 Attributes) {
  for (LockBoxSlot &Slot : Store().Slots) {
    if (Slot.Size == 0) {
      std::memcpy(&Slot.Guid, &Guid, sizeof(Guid));
      Slot.HomeAddress = AddressOf(Home);
      Slot.SavedCopyAddress = AddressOf(SavedCopy);
      Slot.Size = Size;
      Slot.Attributes = Attributes;
      return Slot;
    }
  }
  std::fprintf(stderr, "S3 platform: the lock box store is full\n");
  std::abort();
}

Platform &ThePlatform() {
  static Platform Instance;
  return Instance;
}

void Platform::Reset() {
  Events().clear();
  // The restore targets start as 0xCC and the real values go into the Saved copies, so a test can
  // tell whether a restore took place.
  std::memset(&Context, 0xCC, sizeof(Context));
  std::memset(&ExecutorVariable, 0xCC, sizeof(ExecutorVariable));
  SavedContext = {};
  SavedContext.AcpiFacsTable = AddressOf(&Facs);
  SavedContext.IdtrProfile = 0x7F5A1000;
  SavedContext.S3NvsPageTableAddress = 0x7F400000;
  SavedContext.BootScriptStackBase = AddressOf(BootScriptStack);
  SavedContext.BootScriptStackSize = sizeof(BootScriptStack);
  SavedContext.S3DebugBufferAddress = 0x7F3FF000;
  // Control returns to this platform through such agent addresses: they are planted wherever the
  // resume path looks up its next entry point.
  SavedExecutorVariable.BootScriptExecutorEntrypoint = AgentAddress(kExecutorSlot);
  ContextAddress = AddressOf(&Context);
  ExecutorVariableAddress = AddressOf(&ExecutorVariable);

  Facs = {};
  Facs.Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  Facs.Length = sizeof(Facs);
  Facs.FirmwareWakingVector = 0x0009A000;
  Facs.XFirmwareWakingVector = AgentAddress(kWakingVector32Slot);
  Facs.Version = 1;

  // The return fields hold junk until wakeboot writes them.
  std::memset(&SmmRecord, 0xEE, sizeof(SmmRecord));
  SmmRecord.Signature = SMM_S3_RESUME_SMM_32;
  SmmRecord.ResumeEntryPoint = AgentAddress(kSmmResumeSlot);
  SmmRecord.StackBase = AddressOf(SmmStack);
  SmmRecord.StackSize = sizeof(SmmStack);
  SmmRecord.Cr0 = 0x80010033;
  SmmRecord.Cr3 = 0x7FF9C000;
  SmmRecord.Cr4 = 0x00000668;
  SmmRecord.Smst = 0x7FFB6000;
  std::memset(ExecutorIdt, 0, sizeof(ExecutorIdt));

  // Handlers read these actions when they are visited, so a test may change them after Reset.
  // Continue makes the first two agents call back; the waking vector and wake transfer agents have
  // nowhere to go on to and end the scenario.
  SmmResumeAction = ExecutorAction = WakingVectorAction = WakeTransferAction =
      AgentAction::Continue;
  ScriptStatus = 0;
  WakeTransferRoutine = AgentAddress(kWakeTransferSlot);
  ExecutorLoadsOwnIdt = true;
  SmmResumeVisits.clear();
  ExecutorVisits.clear();
  WakingVector32Visits.clear();
  WakingVector64Visits.clear();
  WakeTransferVisits.clear();
  SmmRecordAtEntry.clear();
  ResumeStateAtEntry.clear();

  // Until InstallMmAccess sets a count, every region index is out of range.
  MmRegions = 0;
  MmAccessCalls.clear();
  CommunicateResult = EFI_SUCCESS;
  CommunicateCalls.clear();
  StatusCodeResult = EFI_SUCCESS;
  StatusCodes.clear();
  InstallAgents();
}

// Boxes come in pairs: one holds the address of a structure, the other its contents. The address
// boxes have no home, so their reader must supply a buffer; the contents boxes go back to their
// home address. As the store keeps addresses, a change made to SavedContext after this call is
// still seen through its box.
void Platform::SaveResumeLockBoxes() {
  AddLockBox(S3ContextAddressGuid, nullptr, &ContextAddress, sizeof(ContextAddress), 0);
  AddLockBox(S3ContextGuid, &Context, &SavedContext, sizeof(SavedContext),
             LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  AddLockBox(ExecutorVariableAddressGuid, nullptr, &ExecutorVariableAddress,
             sizeof(ExecutorVariableAddress), 0);
  AddLockBox(ExecutorContextGuid, &ExecutorVariable, &SavedExecutorVariable,
             sizeof(SavedExecutorVariable), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
}

void Platform::AddSmramHob() {
  // SmmRecord lies at the very start of the described region, so code that takes the region's
  // start as the record's address finds it.
  const EFI_SMRAM_DESCRIPTOR Descriptor = {AddressOf(&SmmRecord), AddressOf(&SmmRecord), 0x100000,
                                           0};
  if (sim::ThePeiCore().AppendGuidHob(S3ContextAddressGuid, &Descriptor, sizeof(Descriptor)) ==
      nullptr) {
    std::fprintf(stderr, "S3 platform: no room for the SMRAM descriptor HOB\n");
    std::abort();
  }
}

void Platform::InstallMmAccess(UINTN Regions) {
  MmRegions = Regions;
  // The null member is the capabilities call, which the code under test must not make.
  MmAccess.Ppi = {MmOpen, MmClose, MmLock, nullptr, FALSE, FALSE};
  MmAccessDescriptor = {kInstallOnePpi, &EFI_PEI_MM_ACCESS_PPI_GUID, &MmAccess.Ppi};
  InstallPpi(&MmAccessDescriptor);
}

void Platform::InstallSmmCommunication(EFI_STATUS Result) {
  CommunicateResult = Result;
  SmmCommunication.Communicate = Communicate;
  SmmCommunicationDescriptor = {kInstallOnePpi, &EFI_PEI_SMM_COMMUNICATION_PPI_GUID,
                                &SmmCommunication};
  InstallPpi(&SmmCommunicationDescriptor);
}

// The core passes status codes to the first installed progress code PPI only, so the recorder sees
// nothing if another was installed before it.
void Platform::InstallStatusCodeRecorder(EFI_STATUS Result) {
  StatusCodeResult = Result;
  ProgressCode.ReportStatusCode = RecordStatusCode;
  ProgressCodeDescriptor = {kInstallOnePpi, &gEfiPeiStatusCodePpiGuid, &ProgressCode};
  InstallPpi(&ProgressCodeDescriptor);
}

void Platform::Visit(std::vector<AgentVisit> &Visits, const char *Name,
                     const sim::AgentEntry &Entry) {
  // The console size marks how much had been printed on arrival, so a test can separate output
  // before the visit from output after it.
  Visits.push_back({Entry, sim::TheMachine().Console().size()});
  Events().push_back(std::string("Agent ") + Name);
}

void Platform::InstallAgents() {
  sim::Modes &Modes = sim::TheModes();

  Modes.SetAgentHandler(kSmmResumeSlot, [this](const sim::AgentEntry &Entry) {
    Visit(SmmResumeVisits, "SmmResume", Entry);
    // A copy is taken on entry because the live record can change once control goes back.
    SmmRecordAtEntry.push_back(SmmRecord);
    if (SmmResumeAction == AgentAction::Stop) {
      sim::EndScenario();
    }
    // The return fields are read from the live record and hold 0xEE bytes until they are written,
    // so going on before that would jump to a junk address. With Return, neither test matches and
    // the handler simply returns.
    if (SmmResumeAction == AgentAction::Continue) {
      // SMM's S3 work is done; back into wakeboot as the record says.
      sim::FarCallOnStack(SmmRecord.ReturnCs, SmmRecord.ReturnEntryPoint, SmmRecord.ReturnContext1,
                          SmmRecord.ReturnContext2, SmmRecord.ReturnStackPointer);
    }
  });

  Modes.SetAgentHandler(kExecutorSlot, [this](const sim::AgentEntry &Entry) {
    Visit(ExecutorVisits, "Executor", Entry);
    // The second context argument must point to a valid resume state: it is read here and written
    // below.
    auto *State = reinterpret_cast<PEI_S3_RESUME_STATE *>(Entry.Context2);
    // This has to come before the results are stored, or the snapshot would show the executor's
    // values instead of those handed over.
    ResumeStateAtEntry.push_back(*State);
    if (ExecutorAction == AgentAction::Stop) {
      sim::EndScenario();
    }
    if (ExecutorAction == AgentAction::Continue) {
      // The boot script ran; the executor reports its result and comes back.
      State->ScriptStatus = ScriptStatus;
      State->WakeTransferRoutine = WakeTransferRoutine;
      if (ExecutorLoadsOwnIdt) {
        // Entry 0 is kept out of the table as the slot below its base, where a services pointer is
        // looked for. Reset zeroes it, so a lookup through this IDT yields null. The limit is the
        // last valid offset, hence the table's size without those 8 bytes, less 1.
        const IdtRecord Idtr = {static_cast<UINT16>(sizeof(ExecutorIdt) - 8 - 1),
                                AddressOf(&ExecutorIdt[1])};
        LoadIdtRegister(&Idtr);
      }
      // FarCallOnStack leaves RSP 40 below the stack it is given (home area and return
      // address); 8 more make the entry see it 16-byte aligned.
      const UINT64 Stack = State->ReturnStackPointer - (ExecutorEntersAligned ? 8 : 0);
      // With ReturnStackPointer at 0x1000, taking off 8 gives 0xFF8 and an entry RSP of 0xFD0,
      // which is aligned; without it RSP is 0xFD8. Both context arguments go back unchanged.
      sim::FarCallOnStack(State->ReturnCs, State->ReturnEntryPoint, Entry.Context1, Entry.Context2,
                          Stack);
    }
  });

  Modes.SetAgentHandler(kWakingVector32Slot, [this](const sim::AgentEntry &Entry) {
    Visit(WakingVector32Visits, "WakingVector32", Entry);
    // Only Return hands control back, to show what the caller does when a waking vector returns.
    // Every other action ends the scenario here, as a normal wake-up would never come back.
    if (WakingVectorAction != AgentAction::Return) {
      sim::EndScenario();
    }
  });

  // Shares WakingVectorAction with the 32-bit agent; the separate visit lists tell which vector
  // was taken.
  Modes.SetAgentHandler(kWakingVector64Slot, [this](const sim::AgentEntry &Entry) {
    Visit(WakingVector64Visits, "WakingVector64", Entry);
    if (WakingVectorAction != AgentAction::Return) {
      sim::EndScenario();
    }
  });

  // Reached through the WakeTransferRoutine address that the executor agent puts into the resume
  // state, so a test that changes that field bypasses this agent.
  Modes.SetAgentHandler(kWakeTransferSlot, [this](const sim::AgentEntry &Entry) {
    Visit(WakeTransferVisits, "WakeTransfer", Entry);
    if (WakeTransferAction != AgentAction::Return) {
      sim::EndScenario();
    }
  });
}

}  // namespace s3
