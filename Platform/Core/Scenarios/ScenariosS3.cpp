// Scenarios of a wake from S3.
//
// The core plays every agent around wakeboot: the previous boot's saving side (lock box
// store at 0x806000, ACPI S3 context, boot script executor variable, FACS), the PEI phase's
// hand-off point that calls S3RestoreConfig2, the platform's SMM code (SMRAM descriptor
// HOB, SMM resume record and routine, MM access and SMM communication PPIs, an SMI handler
// at the default SMBASE), the boot script executor, and the operating system's waking
// vector. Each agent checks the state in which wakeboot hands it the processor, and the
// waking vector judges the whole trail.
#include "Acpi/Chipset.h"
#include "Machine/Console.h"
#include "Machine/HangDetector.h"
#include "Machine/InstructionCounter.h"
#include "Machine/Interrupts.h"
#include "Machine/Memory.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"

namespace keru::platform {
namespace {

using namespace pi;

// Where the saving side left its records (all below the 2 MiB pages of the identity map).
constexpr UINTN kAcpiS3Context = 0x00810000;
constexpr UINTN kExecutorVariable = 0x00810100;
constexpr UINTN kFacs = 0x00810200;
constexpr UINTN kIdtrProfile = 0x00810300;
constexpr UINTN kDebugBuffer = 0x00810400;
constexpr UINTN kSavedContext = 0x00811000;
constexpr UINTN kSavedExecutorVariable = 0x00811100;
constexpr UINTN kSavedContextAddress = 0x00811200;
constexpr UINTN kSavedExecutorAddress = 0x00811208;
constexpr UINTN kSavedPlatformData = 0x00811300;
constexpr UINTN kSavedPrivateData = 0x00811400;
constexpr UINTN kSavedHiddenData = 0x00811500;
constexpr UINTN kPlatformDataHome = 0x00818000;
constexpr UINTN kPrivateDataHome = 0x00818100;
constexpr UINTN kHiddenDataHome = 0x00818200;
constexpr UINTN kExecutorStackBase = 0x00820000;
constexpr UINTN kExecutorStackSize = 0x8000;
constexpr UINTN kNvsPageTable = 0x00830000;
constexpr UINTN kSmram = 0x00A00000;
constexpr UINTN kSmramSize = 0x00100000;
constexpr UINTN kSmmStackBase = 0x00A10000;
constexpr UINTN kSmmStackSize = 0x4000;
constexpr UINTN kSmmPageTable = 0x00A20000;
constexpr UINT32 kWakingVector16 = 0x0009A000;
constexpr UINTN kApSmbase = 0x40000;

constexpr UINT64 kSmmS3Signature32 = 0x32335F33534D4D53ULL;  // "SMMS3_32"
constexpr UINT64 kSmmS3Signature64 = 0x34365F33534D4D53ULL;  // "SMMS3_64"
constexpr UINT64 kOtherSignature = 0x3353534D4D544F4EULL;    // "NOTMMSS3"

constexpr UINT16 kCode64 = 0x38;
constexpr UINT16 kData = 0x18;
constexpr UINT16 kResumeCode32 = 0x10;

// Boot script replay: one write to CMOS RAM that the waking vector reads back.
constexpr UINT8 kCmosScratch = 0x40;
constexpr UINT8 kCmosReplayValue = 0x5A;

// Status codes of the resume.
constexpr UINT32 kProgress = 0x00000001;
constexpr UINT32 kErrorMinor = 0x40000002;
constexpr UINT32 kErrorMajor = 0x80000002;
constexpr UINT32 kBootScript = 0x03031005;
constexpr UINT32 kOsWake = 0x03031006;
constexpr UINT32 kScriptError = 0x03031003;
constexpr UINT32 kOsWakeError = 0x03031004;
constexpr UINT32 kResumeFailed = 0x03031005;

// The resume GDT as wakeboot must load it (selector: descriptor).
constexpr UINT64 kResumeGdt[9] = {0,
                                  0,
                                  0x00CF9B000000FFFFULL,
                                  0x00CF93000000FFFFULL,
                                  0,
                                  0x008F9B000000FFFFULL,
                                  0x008F93000000FFFFULL,
                                  0x00AF9B000000FFFFULL,
                                  0};

enum class WakingVector { Vector32, Vector16, Vector64 };
enum class SmmKind { None, Resume32, Resume64, OtherSignature };

struct S3Plan {
  SmmKind Smm;
  bool MmAccess;
  WakingVector Vector;
  UINT64 ScriptStatus;
  bool FailPool;
  // The executor comes back into S3ResumeBootOs with RSP 16-byte aligned, as a far jump to
  // ReturnStackPointer leaves it, instead of 8 below that, as a call does.
  bool ExecutorEntersAligned = false;
};

#pragma pack(push, 1)
struct Facs {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(sizeof(Facs) == 64);
static_assert(__builtin_offsetof(Facs, XFirmwareWakingVector) == 24);
static_assert(__builtin_offsetof(Facs, Version) == 32);

struct SmmResumeRecord {
  UINT64 Signature;
  UINT64 ResumeEntryPoint;
  UINT64 StackBase;
  UINT64 StackSize;
  UINT64 Cr0;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStackPointer;
  UINT64 Smst;
};
static_assert(__builtin_offsetof(SmmResumeRecord, ReturnCs) == 56);
static_assert(__builtin_offsetof(SmmResumeRecord, ReturnEntryPoint) == 58);
static_assert(__builtin_offsetof(SmmResumeRecord, ReturnStackPointer) == 82);
static_assert(sizeof(SmmResumeRecord) == 98);

static_assert(__builtin_offsetof(PeiS3ResumeState, Idtr) == 34);

struct CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
};
static_assert(sizeof(CommunicateHeader) == 24);
#pragma pack(pop)

constexpr EFI_GUID kPlatformDataGuid = {
    0x4B455255, 0x5333, 0x4461, {0x74, 0x61, 0x50, 0x6C, 0x61, 0x74, 0x66, 0x6D}};
constexpr EFI_GUID kPrivateDataGuid = {
    0x4B455255, 0x5333, 0x5072, {0x69, 0x76, 0x61, 0x74, 0x65, 0x44, 0x61, 0x74}};
constexpr EFI_GUID kHiddenDataGuid = {
    0x4B455255, 0x5333, 0x4869, {0x64, 0x64, 0x65, 0x6E, 0x44, 0x61, 0x74, 0x61}};

// What happened along the way, for the final verdict and the trail.
struct Trail {
  const S3Plan *Plan;
  UINT32 OpenCalls[8];
  UINTN OpenCount;
  UINT32 CloseCalls[8];
  UINTN CloseCount;
  UINT32 LockCalls[8];
  UINTN LockCount;
  EFI_GUID Signals[4];
  UINTN SignalCount;
  bool SignalsWellFormed;
  bool SignalReachedSmm;
  bool SmmRoutineEntered;
  bool ExecutorEntered;
  UINT32 SmisBeforeResume;
  UINTN SignalsBeforeExecutor;
  UINT64 BootOsEntryRsp;
};
constinit Trail mTrail = {};
// A check of the scenario between the modules' entries and S3RestoreConfig2.
constinit void (*mAfterEntry)() = nullptr;
constinit IdtArea mExecutorIdt = {};
// A real operating system's wake (PrepareOsSmm): the homes of its ACPI S3 context and
// executor record, which the SMM resume routine is handed back; 0 in the scenarios here.
constinit UINT64 mOsContext = 0;
constinit UINT64 mOsExecutorVariable = 0;

volatile UINT32 *SmiCounters() {
  return (volatile UINT32 *)kSmiCounters;
}
volatile UINT32 *SmbaseRequests() {
  return (volatile UINT32 *)kSmbaseRequests;
}

bool SameDescriptorTable(const GdtRecord &Gdtr) {
  return Gdtr.Limit == sizeof(kResumeGdt) - 1 &&
         SameBytes((const void *)Gdtr.Base, kResumeGdt, sizeof(kResumeGdt));
}

bool SameIdtr(const IdtRecord &First, const IdtRecord &Second) {
  return First.Limit == Second.Limit && First.Base == Second.Base;
}

bool OnCoreStack(UINT64 Address) {
  return Address >= (UINT64)CoreStack && Address < (UINT64)CoreStackTop;
}

const char *CallList(const UINT32 *Calls, UINTN Count, char *Buffer, UINTN Size) {
  UINTN Used = 0;
  Buffer[0] = '\0';
  for (UINTN Index = 0; Index < Count; Index++) {
    Used += FormatInto(Buffer + Used, Size - Used, Index == 0 ? "%u" : " %u", Calls[Index]);
  }
  return Buffer;
}

bool SequenceIs(const UINT32 *Calls, UINTN Count, UINTN Regions) {
  if (Count != Regions + 1) {
    return false;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Calls[Index] != Index) {
      return false;
    }
  }
  return true;
}

UINT8 CmosRead(UINT8 Register) {
  PortWrite8(0x70, Register);
  return PortRead8(0x71);
}

void CmosWrite(UINT8 Register, UINT8 Value) {
  PortWrite8(0x70, Register);
  PortWrite8(0x71, Value);
}

// ---- Local APIC: the SMIs of the platform -------------------------------------------

UINTN ApicBase() {
  return (UINTN)(ReadMsr(0x1B) & ~0xFFFULL);
}

void SendSmi(UINT32 IcrLow, UINT8 Destination) {
  const UINTN Base = ApicBase();
  while ((MmioRead32(Base + 0x300) & (1u << 12)) != 0) {
  }
  MmioWrite32(Base + 0x310, (UINT32)Destination << 24);
  MmioWrite32(Base + 0x300, IcrLow);
  while ((MmioRead32(Base + 0x300) & (1u << 12)) != 0) {
  }
}

bool WaitForSmi(UINTN Processor, UINT32 Count) {
  for (UINT32 Spin = 0; Spin < 200000000; Spin++) {
    if (SmiCounters()[Processor] >= Count) {
      return true;
    }
  }
  return false;
}

// SMM in its reset state: the handler at SMBASE 0x30000 + 0x8000 for this processor. The
// second processor (when there is one) gets its own SMBASE first, so that the two never
// share a save-state area when both enter SMM at once.
void PrepareSmm() {
  const UINTN HandlerSize = (UINTN)(SmiHandlerEnd - SmiHandlerStart);
  CopyBytes((void *)(kDefaultSmbase + kSmiEntryOffset), SmiHandlerStart, HandlerSize);
  CopyBytes((void *)(kApSmbase + kSmiEntryOffset), SmiHandlerStart, HandlerSize);
  for (UINTN Index = 0; Index < 16; Index++) {
    SmiCounters()[Index] = 0;
    SmbaseRequests()[Index] = 0;
  }
  Log("SMI handler (%u bytes) at 0x%llX\n", (UINT32)HandlerSize,
      (UINT64)(kDefaultSmbase + kSmiEntryOffset));
  if (Run().SecondProcessor) {
    SmbaseRequests()[1] = kApSmbase;
    SendSmi(0x00004200, 1);
    Expect(WaitForSmi(1, 1) && SmbaseRequests()[1] == 0,
           "processor 1 entered SMM at the default SMBASE and moved it to 0x%llX",
           (UINT64)kApSmbase);
    SmiCounters()[1] = 0;
  }
}

// ---- Doubles of the platform's SMM PPIs ----------------------------------------------

constexpr UINTN kSmramRegions = 2;

EFI_STATUS EFIAPI MmOpen(Services, MmAccessPpi *This, UINTN Index) {
  if (mTrail.OpenCount < 8) {
    mTrail.OpenCalls[mTrail.OpenCount++] = (UINT32)Index;
  }
  if (Index >= kSmramRegions) {
    return EFI_INVALID_PARAMETER;
  }
  This->OpenState = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmClose(Services, MmAccessPpi *This, UINTN Index) {
  if (mTrail.CloseCount < 8) {
    mTrail.CloseCalls[mTrail.CloseCount++] = (UINT32)Index;
  }
  if (Index >= kSmramRegions) {
    return EFI_INVALID_PARAMETER;
  }
  This->OpenState = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmLock(Services, MmAccessPpi *This, UINTN Index) {
  if (mTrail.LockCount < 8) {
    mTrail.LockCalls[mTrail.LockCount++] = (UINT32)Index;
  }
  if (Index >= kSmramRegions) {
    return EFI_INVALID_PARAMETER;
  }
  This->LockState = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmCapabilities(Services, MmAccessPpi *, UINTN *, void *) {
  return EFI_UNSUPPORTED;
}

constinit MmAccessPpi mMmAccess = {&MmOpen, &MmClose, &MmLock, &MmCapabilities, FALSE, FALSE};
constinit PpiDescriptor mMmAccessDescriptor = {kPpiFlagPpi | kPpiFlagTerminate, &kMmAccessPpiGuid,
                                               &mMmAccess};

// Each signal is delivered as the PPI promises: the SMM side runs before Communicate
// returns. Here that is a real SMI to this processor, counted by the handler.
EFI_STATUS EFIAPI Communicate(const SmmCommunicationPpi *, void *Buffer, UINTN *Size) {
  const auto *Header = (const CommunicateHeader *)Buffer;
  if (mTrail.SignalCount < 4) {
    CopyBytes(&mTrail.Signals[mTrail.SignalCount++], &Header->HeaderGuid, sizeof(EFI_GUID));
  }
  if (Size == nullptr || *Size != sizeof(CommunicateHeader) || Header->MessageLength != 0) {
    mTrail.SignalsWellFormed = false;
  }
  const UINT32 Before = SmiCounters()[0];
  SendSmi(0x00044200, 0);  // SMI, level assert, shorthand self
  if (!WaitForSmi(0, Before + 1)) {
    mTrail.SignalReachedSmm = false;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

constinit SmmCommunicationPpi mCommunication = {&Communicate};
constinit PpiDescriptor mCommunicationDescriptor = {kPpiFlagPpi | kPpiFlagTerminate,
                                                    &kSmmCommunicationPpiGuid, &mCommunication};

// ---- The saving side ------------------------------------------------------------------

void WriteSlot(UINTN Index, const EFI_GUID &Guid, UINT64 Home, UINT64 Saved, UINT32 Size,
               UINT64 Attributes) {
  LockBoxSlot Slot{Guid, Home, Saved, Size, Attributes};
  CopyBytes((void *)(kLockBoxStore + 12 + Index * sizeof(LockBoxSlot)), &Slot, sizeof(Slot));
}

const AcpiS3ContextRecord kContext = {
    kFacs, kIdtrProfile, kNvsPageTable, kExecutorStackBase, kExecutorStackSize, kDebugBuffer};

void PrepareSavedState(const S3Plan &Plan) {
  // The store as the previous boot left it, but without its signature: wakeboot's entry
  // writes the signature and nothing else.
  SetBytes((void *)kLockBoxStore, 0, 0x1000);
  CopyBytes((void *)(kLockBoxStore + 4), "SAVESIDE", 8);
  const UINT64 ContextAddress = kAcpiS3Context;
  const UINT64 ExecutorAddress = kExecutorVariable;
  CopyBytes((void *)kSavedContextAddress, &ContextAddress, 8);
  // The executor's address is saved in 4 bytes: the restore must zero the upper half.
  CopyBytes((void *)kSavedExecutorAddress, &ExecutorAddress, 4);
  CopyBytes((void *)kSavedContext, &kContext, sizeof(kContext));
  const UINT64 Entry = (UINT64)&ExecutorEntry;
  CopyBytes((void *)kSavedExecutorVariable, &Entry, 8);
  SetBytes((void *)kSavedPlatformData, 0x3C, 32);
  SetBytes((void *)kSavedPrivateData, 0x4D, 16);
  SetBytes((void *)kSavedHiddenData, 0x5E, 16);
  WriteSlot(0, kS3ContextAddressGuid, 0, kSavedContextAddress, 8, 0);
  WriteSlot(1, kS3ContextGuid, kAcpiS3Context, kSavedContext, sizeof(kContext), 1);
  WriteSlot(2, kExecutorVariableAddressGuid, 0, kSavedExecutorAddress, 4, 0);
  WriteSlot(3, kExecutorContextGuid, kExecutorVariable, kSavedExecutorVariable, 8, 1);
  WriteSlot(4, kPlatformDataGuid, kPlatformDataHome, kSavedPlatformData, 32, 1);
  // Attribute bit 1 only: not for restoring in place.
  WriteSlot(5, kPrivateDataGuid, kPrivateDataHome, kSavedPrivateData, 16, 2);
  // Slot 6 is free and ends the store: slot 7 must never be seen.
  WriteSlot(7, kHiddenDataGuid, kHiddenDataHome, kSavedHiddenData, 16, 1);

  // The homes hold garbage until the restore puts the saved data back.
  SetBytes((void *)kAcpiS3Context, 0xCC, sizeof(kContext));
  SetBytes((void *)kExecutorVariable, 0xCC, 8);
  SetBytes((void *)kPlatformDataHome, 0xCC, 32);
  SetBytes((void *)kPrivateDataHome, 0xCC, 16);
  SetBytes((void *)kHiddenDataHome, 0xCC, 16);

  Facs Table{};
  Table.Signature = 0x53434146;  // "FACS"
  Table.Length = sizeof(Facs);
  Table.Version = 1;
  switch (Plan.Vector) {
    case WakingVector::Vector32:
      // Both vectors set: the extended one wins whenever it is not 0.
      Table.FirmwareWakingVector = kWakingVector16;
      Table.XFirmwareWakingVector = (UINT64)&WakingVector32Entry;
      break;
    case WakingVector::Vector16:
      Table.FirmwareWakingVector = kWakingVector16;
      break;
    case WakingVector::Vector64:
      Table.Version = 2;
      Table.Flags = 3;
      Table.XFirmwareWakingVector = (UINT64)&WakingVector64Entry;
      break;
  }
  CopyBytes((void *)kFacs, &Table, sizeof(Table));
  CmosWrite(kCmosScratch, 0);
}

// What the platform provides afresh at every boot: the SMRAM descriptor HOB, the SMM PPIs
// and the SMI handler.
void PreparePlatform(const S3Plan &Plan) {
  if (Plan.Smm != SmmKind::None) {
    SmramDescriptor Descriptor{kSmram, kSmram, kSmramSize, 0};
    CopyBytes(CreateCoreGuidHob(kS3ContextAddressGuid, sizeof(Descriptor)), &Descriptor,
              sizeof(Descriptor));
    SmmResumeRecord Record{};
    Record.Signature = Plan.Smm == SmmKind::Resume32   ? kSmmS3Signature32
                       : Plan.Smm == SmmKind::Resume64 ? kSmmS3Signature64
                                                       : kOtherSignature;
    Record.ResumeEntryPoint = (UINT64)&SmmResumeEntry;
    Record.StackBase = kSmmStackBase;
    Record.StackSize = kSmmStackSize;
    Record.Cr0 = ReadCr0();
    Record.Cr3 = ReadCr3();
    Record.Cr4 = ReadCr4();
    Record.Smst = 0x00A40000;
    if (Plan.Smm == SmmKind::Resume64) {
      // A copy of the core's top-level page table: the same mappings under another CR3,
      // so that the routine can tell that wakeboot loaded the record's value.
      CopyBytes((void *)kSmmPageTable, CorePml4, 4096);
      Record.Cr3 = kSmmPageTable;
    }
    SetBytes((void *)kSmram, 0xCC, sizeof(Record) + 16);
    CopyBytes((void *)kSmram, &Record, sizeof(Record));
    if (Plan.MmAccess) {
      InstallCorePpi(&mMmAccessDescriptor);
    }
    InstallCorePpi(&mCommunicationDescriptor);
    PrepareSmm();
  }
}

// ---- Checks shared by the agents ------------------------------------------------------

void CheckRestoredState() {
  Expect(SameBytes((const void *)kAcpiS3Context, &kContext, sizeof(kContext)),
         "the ACPI S3 context is back at its home 0x%llX", (UINT64)kAcpiS3Context);
  Expect(ReadAt<UINT64>(kExecutorVariable) == (UINT64)&ExecutorEntry,
         "the executor variable is back at its home 0x%llX", (UINT64)kExecutorVariable);
  Expect(SameBytes((const void *)kPlatformDataHome, (const void *)kSavedPlatformData, 32),
         "a further lock box marked RestoreInPlace was restored");
  Expect(ReadAt<UINT8>(kPrivateDataHome) == 0xCC,
         "a lock box without RestoreInPlace was left alone");
  Expect(ReadAt<UINT8>(kHiddenDataHome) == 0xCC,
         "a lock box behind the first free slot was never seen");
}

void CheckRecentReports(const UINT32 (*Expected)[2], UINTN Count, const char *What) {
  const MemoryLogView *Ring = MemoryLog();
  bool Match = Ring->WrapCount == 0 && Ring->NextRecord >= Count;
  for (UINTN Index = 0; Match && Index < Count; Index++) {
    const auto &Record = Ring->Records[Ring->NextRecord - Count + Index];
    Match = Record.Type == Expected[Index][0] && Record.Value == Expected[Index][1] &&
            Record.Instance == 0;
  }
  Expect(Match, "%s", What);
  for (UINTN Index = 0; Index < StatusReportCount(); Index++) {
    const StatusReport &Report = StatusReportAt(Index);
    if (!Report.HasCallerId || !SameGuid(&Report.CallerId, &kWakebootCallerId) || Report.HasData) {
      Expect(false, "report %u (0x%X, 0x%X) carries wakeboot's caller GUID and no data",
             (UINT32)Index, Report.Type, Report.Value);
    }
  }
}

void ShowStatusLog() {
  const MemoryLogView *Ring = MemoryLog();
  Log("status code log (MemoryLog HOB, %u records, oldest first):\n", Ring->NextRecord);
  for (UINTN Index = 0; Index < Ring->NextRecord; Index++) {
    Log("  %2u  type 0x%08X  value 0x%08X  instance %u\n", (UINT32)Index, Ring->Records[Index].Type,
        Ring->Records[Index].Value, Ring->Records[Index].Instance);
  }
}

void CheckSmmTrail() {
  const S3Plan &Plan = *mTrail.Plan;
  if (Plan.Smm == SmmKind::None) {
    Expect(SmiCounters()[0] == 0, "no SMI on a platform without SMM");
    return;
  }
  char Buffer[64];
  if (Plan.MmAccess) {
    Expect(SequenceIs(mTrail.OpenCalls, mTrail.OpenCount, kSmramRegions),
           "SMRAM opened region by region: Open %s",
           CallList(mTrail.OpenCalls, mTrail.OpenCount, Buffer, sizeof(Buffer)));
    Expect(SequenceIs(mTrail.CloseCalls, mTrail.CloseCount, kSmramRegions),
           "SMRAM closed before the boot script: Close %s",
           CallList(mTrail.CloseCalls, mTrail.CloseCount, Buffer, sizeof(Buffer)));
    Expect(SequenceIs(mTrail.LockCalls, mTrail.LockCount, kSmramRegions),
           "SMRAM locked before the boot script: Lock %s",
           CallList(mTrail.LockCalls, mTrail.LockCount, Buffer, sizeof(Buffer)));
    Expect(mMmAccess.LockState && !mMmAccess.OpenState,
           "the MM access PPI reports closed and locked");
  } else {
    Expect(mTrail.OpenCount + mTrail.CloseCount + mTrail.LockCount == 0,
           "no MM access PPI: no Open, Close or Lock");
  }
  // Before the executor: wakeboot's SMI to this processor, and one more per signal.
  Expect(mTrail.SmisBeforeResume == 1 + mTrail.SignalsBeforeExecutor,
         "the SMI to this processor by its APIC ID reached the SMI handler (%u SMIs, %u of "
         "them for signals)",
         mTrail.SmisBeforeResume, (UINT32)mTrail.SignalsBeforeExecutor);
  if (Run().SecondProcessor) {
    // The emulator runs the other processor in turn with this one, and it takes the SMI at
    // its next turn: wakeboot waits for the delivery only, and so may the check.
    WaitForSmi(1, 1);
    Expect(SmiCounters()[1] == 1, "the SMI to all processors but this one reached processor 1 (%u)",
           SmiCounters()[1]);
  }
}

void CheckFinalSignals() {
  const S3Plan &Plan = *mTrail.Plan;
  Expect(FindPpiDescriptor(kBootScriptDoneGuid) != nullptr &&
             FindPpiDescriptor(kEndOfPeiPhasePpiGuid) != nullptr,
         "the boot-script-done and end-of-PEI PPIs are installed");
  if (Plan.Smm == SmmKind::None) {
    Expect(mTrail.SignalCount == 0, "no SMM communication on a platform without SMM");
    return;
  }
  Expect(mTrail.SignalCount == 2 && SameGuid(&mTrail.Signals[0], &kS3SmmInitDoneGuid) &&
             SameGuid(&mTrail.Signals[1], &kEndOfS3ResumeGuid),
         "SMM heard S3SmmInitDone, then EndOfS3Resume (%u signals)", (UINT32)mTrail.SignalCount);
  Expect(mTrail.SignalsWellFormed, "each signal: a 24-byte header, MessageLength 0, size 24");
  Expect(mTrail.SignalReachedSmm, "each signal entered SMM before Communicate returned");
  Expect(FindPpiDescriptor(kS3SmmInitDoneGuid) != nullptr, "the S3SmmInitDone PPI is installed");
}

[[noreturn]] void FinishAtWakingVector(const char *How) {
  const S3Plan &Plan = *mTrail.Plan;
  Marker("%s", How);
  Log("S3 resume trail: S3RestoreConfig2%s -> boot script executor -> S3ResumeBootOs -> %s\n",
      mTrail.SmmRoutineEntered ? " -> SMM resume routine" : "", How);
  Expect(mTrail.ExecutorEntered, "the boot script executor ran first");
  Expect(
      (Plan.Smm == SmmKind::Resume32 || Plan.Smm == SmmKind::Resume64) == mTrail.SmmRoutineEntered,
      "the SMM resume routine ran exactly when the record's signature asks for it");
  Expect(CmosRead(kCmosScratch) == kCmosReplayValue, "the boot script's CMOS write is in place");
  CheckSmmTrail();
  CheckFinalSignals();
  static constexpr UINT32 kCleanTrail[][2] = {{kProgress, kBootScript}, {kProgress, kOsWake}};
  static constexpr UINT32 kScriptErrorTrail[][2] = {
      {kProgress, kBootScript}, {kErrorMinor, kScriptError}, {kProgress, kOsWake}};
  if (Plan.ScriptStatus == 0) {
    CheckRecentReports(kCleanTrail, 2,
                       "the log ends in progress codes 0x03031005 (boot script) and 0x03031006 "
                       "(OS wake)");
  } else {
    CheckRecentReports(kScriptErrorTrail, 3,
                       "the log shows the boot script error 0x40000002/0x03031003 between "
                       "0x03031005 and 0x03031006");
  }
  ShowStatusLog();
  DumpHobList();
  FinishScenario();
}

// ---- Entry of the resume ----------------------------------------------------------------

// The wake: the saved state is in memory (this boot's saving side put it there just now, or
// the boot before the sleep did), the PEI phase runs with the S3 boot mode and then calls
// S3RestoreConfig2.
// The name under which the instructions of wakeboot from S3RestoreConfig2 to the 32-bit
// waking vector are reported, or null when the resume is not counted.
constinit const char *mCountedResume = nullptr;

void RunResume(const S3Plan &Plan, bool SavedByThisBoot = true) {
  mTrail = Trail{};
  mTrail.Plan = &Plan;
  mTrail.SignalsWellFormed = true;
  mTrail.SignalReachedSmm = true;
  // An S3 boot: the core says so in the hand-off HOB, as a PEI core does.
  HobList()->BootMode = kBootOnS3Resume;
  if (SavedByThisBoot) {
    PrepareSavedState(Plan);
  }
  PreparePlatform(Plan);
  FillIdt(mExecutorIdt);
  DispatchPeiModules();
  if (mAfterEntry != nullptr) {
    mAfterEntry();
  }
  CheckResumePublished();
  Expect(ReadAt<UINT32>(kLockBoxStore) == 0x5347424C &&
             SameBytes((const void *)(kLockBoxStore + 4), "SAVESIDE", 8),
         "the lock box store signature written, the saving side's header fields kept");
  Expect(ReadAt<UINT8>(kAcpiS3Context) == 0xCC, "nothing restored on the module's entry");

  auto *Resume = (S3Resume2Ppi *)FindPpi(kS3Resume2PpiGuid);
  if (Resume == nullptr) {
    Fatal("no S3 resume PPI to call");
  }
  if (Plan.FailPool) {
    FailAllocatePool(true);
  }
  Log("S3 boot: the PEI phase calls S3RestoreConfig2 instead of loading DXE\n");
  Marker("S3RestoreConfig2");
  if (mCountedResume != nullptr) {
    static constexpr ImageId kCounted[] = {kWakeboot};
    StartCounting(kCounted, 1);
  }
  CallImage("S3RestoreConfig2", (const void *)Resume->S3RestoreConfig2, (UINT64)Resume);
  Fatal("S3RestoreConfig2 returned to its caller");
}

// ---- The scenarios ----------------------------------------------------------------------

constexpr S3Plan kPlainResume = {SmmKind::None, false, WakingVector::Vector32, 0, false};
constexpr S3Plan kAlignedEntry = {SmmKind::None, false, WakingVector::Vector32, 0, false, true};
constexpr S3Plan kResume16 = {SmmKind::None, false, WakingVector::Vector16, 1, false};
constexpr S3Plan kSmm32 = {SmmKind::Resume32, true, WakingVector::Vector32, 0, false};
constexpr S3Plan kSmm64 = {SmmKind::Resume64, true, WakingVector::Vector32, 0, false};
constexpr S3Plan kSmmOther = {SmmKind::OtherSignature, false, WakingVector::Vector32, 0, false};
constexpr S3Plan kVector64 = {SmmKind::None, false, WakingVector::Vector64, 0, false};
constexpr S3Plan kNoPool = {SmmKind::None, false, WakingVector::Vector32, 0, true};

// A resume that must stop: the watchdog finds the processor in a loop inside wakeboot,
// and the log holds the error code reported just before.
constinit UINT32 mStopValue = 0;
void StoppedInWakeboot(const StopReport &Report) {
  Marker("wakeboot stopped at %s", DescribeAddress(Report.Rip).Text);
  Expect(InImage(kWakeboot, Report.Rip), "the processor stopped in a loop inside wakeboot (%s)",
         DescribeAddress(Report.Rip).Text);
  const MemoryLogView *Ring = MemoryLog();
  const auto &Last =
      Ring->Records[Ring->NextRecord == 0 ? kMemoryLogCapacity - 1 : Ring->NextRecord - 1];
  Expect(Last.Type == kErrorMajor && Last.Value == mStopValue,
         "the last logged status code is the major error 0x80000002/0x%08X ({0x%X, 0x%X})",
         mStopValue, Last.Type, Last.Value);
  ShowStatusLog();
  DumpHobList();
}

void RunStoppingResume(const S3Plan &Plan, UINT32 StopValue) {
  mStopValue = StopValue;
  mTrail.Plan = &Plan;
  ExpectStop(&StoppedInWakeboot);
  RunResume(Plan);
}

// A real sleep: the first boot saves the resume state, arms the RTC alarm as its wake event
// and puts the machine into S3 through PM1a_CNT; the emulator resets the machine on the
// wake with memory kept, the reset stub and the core run again, and this time the PEI phase
// resumes. A CMOS mark (which survives the reset, as CMOS does) tells the two boots apart.
constexpr UINT8 kCmosWakeMark = 0x41;
constexpr UINT8 kWakeMarkValue = 0x53;
constexpr UINT16 kPm1Status = 0;
constexpr UINT16 kPm1Enable = 2;
constexpr UINT16 kPm1Control = 4;
constexpr UINT16 kPm1WakeStatus = 1u << 15;
constexpr UINT16 kPm1RtcStatus = 1u << 10;
constexpr UINT16 kPm1RtcEnable = 1u << 10;
constexpr UINT16 kSleepTypeS3 = 1u << 10;  // SLP_TYP 1, the emulator's S3
constexpr UINT16 kSleepEnable = 1u << 13;

void EnterS3() {
  const PmFunction &Pm = PmFunctionFor(Run().Q35);
  // The RTC alarm with every field "don't care" fires at the next second; with RTC_EN set
  // in PM1_EN it is the wake event.
  CmosWrite(0x01, 0xFF);
  CmosWrite(0x03, 0xFF);
  CmosWrite(0x05, 0xFF);
  CmosRead(0x0C);
  CmosWrite(0x0B, (UINT8)(CmosRead(0x0B) | 0x20));
  PortWrite16((UINT16)(Pm.Base + kPm1Status), 0xFFFF);
  PortWrite16((UINT16)(Pm.Base + kPm1Enable), kPm1RtcEnable);
  CmosWrite(kCmosWakeMark, kWakeMarkValue);
  Log("entering S3 through PM1a_CNT at port 0x%X; the RTC alarm wakes the machine\n",
      Pm.Base + kPm1Control);
  Marker("entering S3");
  // Its ticks must not outlast the sleep: the 8254 runs on while the machine sleeps, and a tick
  // that reached LINT0 as an NMI between the wake's resets of the processor and of its local
  // APIC hit the reset stub in real mode.
  StopHangDetector();
  PortWrite16((UINT16)(Pm.Base + kPm1Control), kSleepTypeS3 | kSleepEnable);
  for (UINT32 Spin = 0; Spin < 50000000; Spin++) {
    PortRead8(0x80);
  }
  CmosWrite(kCmosWakeMark, 0);
  Fatal("the machine did not enter S3");
}

void SleepScenario() {
  const PmFunction &Pm = PmFunctionFor(Run().Q35);
  if (CmosRead(kCmosWakeMark) != kWakeMarkValue) {
    Log("first boot: a normal boot, then the saving side stores the resume state and the "
        "machine sleeps\n");
    DispatchPeiModules();
    PrepareSavedState(kPlainResume);
    EnterS3();
  }
  CmosWrite(kCmosWakeMark, 0);
  CmosWrite(0x0B, (UINT8)(CmosRead(0x0B) & ~0x20));
  Log("second boot: woken from S3, memory kept\n");
  Marker("woken from S3");
  const UINT8 Enable = PciRead8(0, Pm.Device, Pm.Function, Pm.EnableRegister);
  Expect((Enable & Pm.EnableBit) == 0,
         "the wake reset the chipset: power-management decoding off before wakeboot runs");
  Expect(SameBytes((const void *)(kLockBoxStore + 4), "SAVESIDE", 8) &&
             SameGuid((const EFI_GUID *)(kLockBoxStore + 12), &kS3ContextAddressGuid),
         "the lock box store at 0x806000 kept the saving side's contents through the sleep");
  // wakeboot's entry enables the decoding again; the chipset then shows why it woke.
  mAfterEntry = [] {
    const PmFunction &Function = PmFunctionFor(Run().Q35);
    const UINT16 Status = PortRead16((UINT16)(Function.Base + kPm1Status));
    Expect((Status & (kPm1WakeStatus | kPm1RtcStatus)) == (kPm1WakeStatus | kPm1RtcStatus),
           "PM1_STS shows the wake and its RTC event (0x%04X)", Status);
  };
  RunResume(kPlainResume, false);
}

// The wake of a real operating system on a platform with SMM: the routine that SMM's
// resume record names hands back at once, and the operating system's own executor runs
// the rest (ScenariosLinux.cpp).
constexpr S3Plan kOsSmm = {SmmKind::Resume64, true, WakingVector::Vector16, 0, false};

void PlainResumeScenario() {
  RunResume(kPlainResume);
}
void AlignedEntryScenario() {
  RunResume(kAlignedEntry);
}
void Resume16Scenario() {
  RunResume(kResume16);
}
void Smm32Scenario() {
  RunResume(kSmm32);
}
void Smm64Scenario() {
  RunResume(kSmm64);
}
void SmmOtherScenario() {
  RunResume(kSmmOther);
}
void CountResumeScenario() {
  mCountedResume = "s3-resume";
  RunResume(kPlainResume);
}
void CountSmmResumeScenario() {
  mCountedResume = "s3-smm";
  RunResume(kSmm32);
}
void Vector64Scenario() {
  RunStoppingResume(kVector64, kOsWakeError);
}
void NoPoolScenario() {
  RunStoppingResume(kNoPool, kResumeFailed);
}

}  // namespace

void PrepareOsSmm(UINT64 AcpiS3Context, UINT64 ExecutorVariable) {
  mTrail = Trail{};
  mTrail.Plan = &kOsSmm;
  mTrail.SignalsWellFormed = true;
  mTrail.SignalReachedSmm = true;
  mOsContext = AcpiS3Context;
  mOsExecutorVariable = ExecutorVariable;
  PreparePlatform(kOsSmm);
}

void CheckOsSmmSignals() {
  CheckFinalSignals();
}

const Scenario kS3Scenarios[] = {
    {"s3-resume",
     "wake from S3 without SMM: lock boxes, boot script executor, 32-bit waking vector",
     PlainResumeScenario},
    {"s3-resume-aligned-entry",
     "wake from S3 without SMM, the executor comes back with RSP 16-byte aligned (a far jump)",
     AlignedEntryScenario},
    {"s3-sleep",
     "a real sleep: S3 entered through PM1a_CNT, woken by the RTC alarm, resumed after the reset",
     SleepScenario},
    {"s3-resume-16bit",
     "wake from S3 without SMM, the boot script reports an error, 16-bit waking vector",
     Resume16Scenario},
    {"s3-smm-32", "wake from S3 with SMM: SMM resume routine entered by a stack switch (SMMS3_32)",
     Smm32Scenario},
    {"s3-smm-64", "wake from S3 with SMM: SMM resume routine entered in 64-bit mode (SMMS3_64)",
     Smm64Scenario},
    {"s3-smm-other",
     "wake from S3 with an SMRAM descriptor but an unknown resume signature, no MM access PPI",
     SmmOtherScenario},
    {"s3-64bit-vector", "wake from S3 to a 64-bit waking vector: reported unsupported, stops",
     Vector64Scenario},
    {"s3-no-pool", "wake from S3 when AllocatePool fails: reported, stops", NoPoolScenario},
    {"count-s3-resume",
     "s3-resume, counting the instructions of wakeboot up to the 32-bit waking vector",
     CountResumeScenario},
    {"count-s3-smm",
     "s3-smm-32, counting the instructions of wakeboot up to the 32-bit waking vector",
     CountSmmResumeScenario},
};
const UINTN kS3ScenarioCount = sizeof(kS3Scenarios) / sizeof(kS3Scenarios[0]);

}  // namespace keru::platform

// ---- Agents entered by wakeboot (through the entry probes of Entry.S) --------------------

using namespace keru::platform;

extern "C" void EFIAPI BootScriptExecutorMain(UINT64 Context, UINT64 State) {
  const EntrySnapshot &Entry = ExecutorEntrySnapshot;
  Marker("boot script executor entered");
  Log("boot script executor: entered with (0x%llX, 0x%llX), RSP 0x%llX, CS 0x%X, DS 0x%X\n",
      Context, State, Entry.Rsp, Entry.Cs, Entry.Ds);
  mTrail.ExecutorEntered = true;
  mTrail.SmisBeforeResume = SmiCounters()[0];
  mTrail.SignalsBeforeExecutor = mTrail.SignalCount;
  Expect(Context == kAcpiS3Context, "first argument: the ACPI S3 context");
  Expect(Entry.Rsp == kExecutorStackBase + kExecutorStackSize - 40,
         "entered on its own stack: RSP = BootScriptStackBase + BootScriptStackSize - 40");
  Expect(Entry.Cs == kCode64 && Entry.Ds == kData && Entry.Es == kData && Entry.Ss == kData &&
             Entry.Fs == kData && Entry.Gs == kData,
         "CS 0x38 kept, data segment registers 0x18");
  Expect(SameDescriptorTable(Entry.Gdtr) && InImage(kWakeboot, Entry.Gdtr.Base),
         "the resume GDT of wakeboot is loaded (limit 0x47, nine descriptors)");
  Expect(SameIdtr(Entry.Idtr, PeiIdtRegister()), "the PEI IDT is loaded");
  const auto *Resume = (const PeiS3ResumeState *)State;
  const bool InPool = State >= kHobRegionBase && State < kHobRegionBase + kHobRegionSize;
  Expect(InPool, "second argument: a PeiS3ResumeState in the PEI pool (0x%llX)", State);
  if (!InPool) {
    FinishScenario();
  }
  Expect(Resume->ReturnCs == kResumeCode32, "ReturnCs 0x10 (%X)", Resume->ReturnCs);
  Expect(InImage(kWakeboot, Resume->ReturnEntryPoint), "ReturnEntryPoint in wakeboot (%s)",
         DescribeAddress(Resume->ReturnEntryPoint).Text);
  Expect(Resume->ReturnStackPointer % 16 == 0 && OnCoreStack(Resume->ReturnStackPointer),
         "ReturnStackPointer 16-byte aligned in the frame it was taken from (0x%llX)",
         Resume->ReturnStackPointer);
  Expect(SameIdtr(Resume->Idtr, PeiIdtRegister()), "Idtr holds the PEI IDT");
  CheckRestoredState();
  static constexpr UINT32 kBeforeExecutor[][2] = {{0x00000001, 0x03031005}};
  CheckRecentReports(kBeforeExecutor, 1,
                     "progress code 0x03031005 (boot script) reached the log before the hand-off");

  // Replay the boot script, report, and leave the way an executor does: with an IDT of its
  // own loaded, through ReturnEntryPoint on ReturnStackPointer.
  CmosWrite(kCmosScratch, kCmosReplayValue);
  auto *Writable = (PeiS3ResumeState *)State;
  Writable->ScriptStatus = mTrail.Plan->ScriptStatus;
  Writable->WakeTransferRoutine = (UINT64)&WakeTransferEntry;
  IdtRecord Own = IdtRegisterFor(mExecutorIdt);
  LoadIdtRegister(&Own);
  Marker("boot script executor returns to S3ResumeBootOs");
  // A 32-bit executor would return in ReturnCs, the flat 32-bit code segment; this one runs
  // in long mode, as wakeboot does, and keeps the 64-bit code segment.
  // SwitchToStack enters with RSP 40 below the stack it is given; 8 more leave it aligned.
  const UINT64 ReturnStack =
      Resume->ReturnStackPointer - (mTrail.Plan->ExecutorEntersAligned ? 8 : 0);
  mTrail.BootOsEntryRsp = ReturnStack - 40;
  Log("boot script executor: entering S3ResumeBootOs with RSP 0x%llX\n", mTrail.BootOsEntryRsp);
  SwitchToStack((const void *)Resume->ReturnEntryPoint, Context, State, ReturnStack, kCode64);
}

extern "C" void EFIAPI SmmResumeRoutineMain(UINT64 Context1, UINT64 Context2) {
  const EntrySnapshot &Entry = SmmResumeEntrySnapshot;
  const S3Plan &Plan = *mTrail.Plan;
  Marker("SMM resume routine entered");
  Log("SMM resume routine: entered with (0x%llX, 0x%llX), RSP 0x%llX, CR3 0x%llX\n", Context1,
      Context2, Entry.Rsp, Entry.Cr3);
  mTrail.SmmRoutineEntered = true;
  const auto *Record = (const SmmResumeRecord *)kSmram;
  const UINT64 Context = mOsContext != 0 ? mOsContext : kAcpiS3Context;
  const UINT64 ExecutorVariable = mOsContext != 0 ? mOsExecutorVariable : kExecutorVariable;
  Expect(Context1 == Context && Context2 == 0, "arguments: the ACPI S3 context and 0");
  Expect(Entry.Rsp == kSmmStackBase + kSmmStackSize - 40,
         "entered on the record's stack: RSP = StackBase + StackSize - 40");
  Expect(Entry.Cs == kCode64, "running in the 64-bit code segment 0x38");
  if (Plan.Smm == SmmKind::Resume64) {
    Expect(Entry.Cr3 == kSmmPageTable, "CR3 holds the record's Cr3 0x%llX (0x%llX)",
           (UINT64)kSmmPageTable, Entry.Cr3);
    Expect(SameDescriptorTable(Entry.Gdtr) && Entry.Ds == kData && Entry.Ss == kData,
           "the resume GDT is loaded and the data segments are 0x18");
  }
  Expect(Record->ReturnCs == kCode64, "ReturnCs: the code selector in use (0x%X)",
         Record->ReturnCs);
  Expect(InImage(kWakeboot, Record->ReturnEntryPoint), "ReturnEntryPoint in wakeboot (%s)",
         DescribeAddress(Record->ReturnEntryPoint).Text);
  Expect(Record->ReturnContext1 == Context && Record->ReturnContext2 == ExecutorVariable,
         "ReturnContext1/2: the ACPI S3 context and the executor variable");
  Expect(Record->ReturnStackPointer % 16 == 0 && OnCoreStack(Record->ReturnStackPointer),
         "ReturnStackPointer 16-byte aligned in S3RestoreConfig2's frame (0x%llX)",
         Record->ReturnStackPointer);
  char Buffer[64];
  Expect(SequenceIs(mTrail.OpenCalls, mTrail.OpenCount, kSmramRegions),
         "SMRAM opened before the routine: Open %s",
         CallList(mTrail.OpenCalls, mTrail.OpenCount, Buffer, sizeof(Buffer)));
  if (mOsContext == 0) {
    CheckRestoredState();
  }
  Marker("SMM resume routine returns to S3ResumeExecuteBootScript");
  SwitchToStack((const void *)Record->ReturnEntryPoint, Record->ReturnContext1,
                Record->ReturnContext2, Record->ReturnStackPointer, Record->ReturnCs);
}

namespace {

void CheckWakeEntry(const EntrySnapshot &Entry, const char *What) {
  Expect(SameIdtr(Entry.Idtr, PeiIdtRegister()),
         "%s entered with the PEI IDT loaded again (not the executor's)", What);
  Expect(Entry.Cs == kCode64, "%s entered in the 64-bit code segment", What);
}

}  // namespace

extern "C" void EFIAPI WakingVector32Main(UINT64 Argument1, UINT64 Argument2) {
  const EntrySnapshot &Entry = WakingVector32EntrySnapshot;
  if (mCountedResume != nullptr) {
    ReportCount(mCountedResume, StopCounting());
  }
  Log("32-bit waking vector: entered with (0x%llX, 0x%llX), RSP 0x%llX\n", Argument1, Argument2,
      Entry.Rsp);
  const S3Plan &Plan = *mTrail.Plan;
  Expect(Plan.Vector == WakingVector::Vector32 && !Plan.FailPool,
         "the 32-bit waking vector is the one the FACS asks for");
  Expect(Argument1 == 0 && Argument2 == 0, "two null arguments");
  // The 128-byte temporary stack lies below the RSP S3ResumeBootOs was entered with.
  const UINT64 Top = Entry.Rsp + 40;
  Expect(Top % 16 == 0 && OnCoreStack(Entry.Rsp) && Top <= mTrail.BootOsEntryRsp &&
             Top - 0x80 > mTrail.BootOsEntryRsp - 0x1000,
         "entered on a 16-byte aligned temporary stack inside S3ResumeBootOs's frame (top "
         "0x%llX, S3ResumeBootOs entered with RSP 0x%llX)",
         Top, mTrail.BootOsEntryRsp);
  CheckWakeEntry(Entry, "the waking vector");
  FinishAtWakingVector("32-bit OS waking vector reached");
}

extern "C" void EFIAPI WakeTransferMain(UINT64 Vector, UINT64 Argument2) {
  const EntrySnapshot &Entry = WakeTransferEntrySnapshot;
  Log("WakeTransferRoutine: entered with (0x%llX, 0x%llX)\n", Vector, Argument2);
  Expect(mTrail.Plan->Vector == WakingVector::Vector16,
         "the 16-bit transfer is the one the FACS asks for");
  Expect(Vector == kWakingVector16 && Argument2 == 0, "called with FirmwareWakingVector 0x%X and 0",
         kWakingVector16);
  CheckWakeEntry(Entry, "WakeTransferRoutine");
  FinishAtWakingVector("16-bit OS waking vector reached through WakeTransferRoutine");
}

extern "C" void EFIAPI WakingVector64Main(UINT64, UINT64) {
  Fatal("wakeboot entered a 64-bit waking vector, which it must refuse");
}

extern "C" void EntryReturned() {
  Fatal("an entry that must not return came back");
}
