// wakeboot: the S3 resume. At every boot the entry publishes ResumePpi; on a wake from S3
// the PEI phase calls S3RestoreConfig2, which takes the saved context out of the lock boxes
// and hands the processor on: to the SMM resume routine when there is one, to the boot
// script executor, and finally to the operating system's waking vector. Each hand-off is
// one-way; the agents come back only through the records they are given.
#include "S3Resume.h"

#include "NameColumn.h"

#include <Guid/S3Events.h>
#include <IndustryStandard/Acpi.h>
#include <Keru/Processor.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/X86ModesLib.h>
#include <Pi/StatusCode.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MmAccess.h>
#include <Register/LocalApic.h>

namespace {

constexpr UINTN kInstallOnePpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// Signals without interface: installing them is the event.
constexpr EFI_PEI_PPI_DESCRIPTOR S3SmmInitDoneDescriptor = {kInstallOnePpi, &S3SmmInitDoneGuid,
                                                            nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR BootScriptDoneDescriptor = {kInstallOnePpi, &BootScriptDoneGuid,
                                                             nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR EndOfPeiDescriptor = {kInstallOnePpi,
                                                       &EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, nullptr};

// The hand-over line of every kind of waking vector, with the vector's width.
constexpr CHAR8 kTransferMessage[] = "Transfer to %abit OS waking vector - %x\r\n";

// The stack handed to a 32-bit waking vector: 128 bytes in S3ResumeBootOs's frame, whose top
// is 16-byte aligned as the UEFI calling convention wants it at a call.
constexpr UINTN kWakingVectorStackSize = 0x80;

template <typename Type>
Type *FromAddress(UINT64 Address) {
  return reinterpret_cast<Type *>(static_cast<UINTN>(Address));
}

SWITCH_STACK_ENTRY_POINT EntryPointAt(UINT64 Address) {
  return reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(Address));
}

// A 16-byte aligned address in the caller's frame, for an agent that comes back on it: the
// address of Local rounded down. Everything below it in the frame is dead by then.
UINT64 StackPointerAt(const void *Local) {
  return reinterpret_cast<UINT64>(Local) & ~static_cast<UINT64>(15);
}

// Calls Operation (PeiServices, Ppi, Index) for Index 0, 1, 2 ... until it fails: every
// region of an MM access PPI, whose members fail once the index passes the last region.
// Out of line: the resume path runs it three times.
[[gnu::noinline]] void ForEachSmramRegion(EFI_PEI_MM_ACCESS_PPI *MmAccess,
                                          EFI_PEI_MM_OPEN Operation) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; !EFI_ERROR(Status); ++Index) {
    Status = Operation(FetchPeiServices(), MmAccess, Index);
  }
}

// The SMM resume record that the SMRAM descriptor HOB names, or null when the HOB is too
// short to hold a descriptor or its CpuStart is 0: then there is no record to write the
// return fields into, and no SMM resume routine to enter.
SMM_S3_RESUME_STATE *SmmResumeRecordOf(const void *GuidHob) {
  if (GuidHob == nullptr || static_cast<const EFI_HOB_GUID_TYPE *>(GuidHob)->Header.HobLength <
                                sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_SMRAM_DESCRIPTOR)) {
    return nullptr;
  }
  const auto *SmramDescriptor = reinterpret_cast<const EFI_SMRAM_DESCRIPTOR *>(
      static_cast<const UINT8 *>(GuidHob) + sizeof(EFI_HOB_GUID_TYPE));
  return FromAddress<SMM_S3_RESUME_STATE>(SmramDescriptor->CpuStart);
}

// One copy of the status check for every call site in this file: the check reports the
// line it is given, so the sites share its code.
[[gnu::noinline]] void CheckStatusAt(UINTN Line, EFI_STATUS Status) {
  ASSERT_EFI_ERROR_AT_LINE(Line, Status);
}

// A record shown field by field, one line each of the compiled Format (its %a the field's
// name, its %x the value): Names holds the field names one after the
// other, each ended by NUL, NameStride bytes apart (0: each begins after the NUL of the one
// before), and Offsets the place of each field in the record. A field
// whose offset carries kNarrowField is 16 bits wide, every other one 64; a narrow field
// lies far enough from the record's end that the 64 bits read from it stay inside.
constexpr UINT8 kNarrowField = 0x80;

void ShowRecordFields(const UINT8 *Format, const CHAR8 *Names, UINTN NameStride,
                      const UINT8 *Offsets, UINTN FieldCount, const void *Record) {
  for (UINTN Index = 0; Index < FieldCount; ++Index) {
    const UINT8 Offset = Offsets[Index];
    const UINT8 *Field = static_cast<const UINT8 *>(Record) + (Offset & ~kNarrowField);
    UINT64 Value = LoadUnaligned64(Field);
    if ((Offset & kNarrowField) != 0) {
      Value &= 0xFFFF;
    }
    if (DebugMessagesEnabled()) {
      DebugMessageProgram(DebugLevelInfo, Format, Names, Value);
    }
    if (NameStride != 0) {
      Names += NameStride;
      continue;
    }
    while (*Names++ != '\0') {
    }
  }
}

constexpr CHAR8 kAcpiContextFieldNames[] =
    "AcpiFacsTable\0IdtrProfile\0S3NvsPageTableAddress\0S3DebugBufferAddress\0"
    "BootScriptStackBase\0BootScriptStackSize";
constexpr UINT8 kAcpiContextFieldOffsets[] = {
    __builtin_offsetof(ACPI_S3_CONTEXT, AcpiFacsTable),
    __builtin_offsetof(ACPI_S3_CONTEXT, IdtrProfile),
    __builtin_offsetof(ACPI_S3_CONTEXT, S3NvsPageTableAddress),
    __builtin_offsetof(ACPI_S3_CONTEXT, S3DebugBufferAddress),
    __builtin_offsetof(ACPI_S3_CONTEXT, BootScriptStackBase),
    __builtin_offsetof(ACPI_S3_CONTEXT, BootScriptStackSize),
};

constexpr CHAR8 kSmmRecordFieldNames[] =
    "Signature\0Stack Base\0Stack Size\0Resume Entry Point\0CR0\0CR3\0CR4\0Return CS\0"
    "Return Entry Point\0Return Context1\0Return Context2\0Return Stack Pointer\0Smst";
constexpr UINT8 kSmmRecordFieldOffsets[] = {
    __builtin_offsetof(SMM_S3_RESUME_STATE, Signature),
    __builtin_offsetof(SMM_S3_RESUME_STATE, StackBase),
    __builtin_offsetof(SMM_S3_RESUME_STATE, StackSize),
    __builtin_offsetof(SMM_S3_RESUME_STATE, ResumeEntryPoint),
    __builtin_offsetof(SMM_S3_RESUME_STATE, Cr0),
    __builtin_offsetof(SMM_S3_RESUME_STATE, Cr3),
    __builtin_offsetof(SMM_S3_RESUME_STATE, Cr4),
    __builtin_offsetof(SMM_S3_RESUME_STATE, ReturnCs) | kNarrowField,
    __builtin_offsetof(SMM_S3_RESUME_STATE, ReturnEntryPoint),
    __builtin_offsetof(SMM_S3_RESUME_STATE, ReturnContext1),
    __builtin_offsetof(SMM_S3_RESUME_STATE, ReturnContext2),
    __builtin_offsetof(SMM_S3_RESUME_STATE, ReturnStackPointer),
    __builtin_offsetof(SMM_S3_RESUME_STATE, Smst),
};
static_assert(sizeof(SMM_S3_RESUME_STATE) < kNarrowField);

// The SMM record's names as its lines show them, each in a column of 25 (NameColumn.h).
constexpr UINTN kSmmNameColumn = 25;
constexpr auto kSmmRecordFieldColumn =
    keru::wakeboot::PadNames<kSmmRecordFieldNames, sizeof(kSmmRecordFieldOffsets),
                             kSmmNameColumn>();
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnCs) + 8 <= sizeof(SMM_S3_RESUME_STATE));
static_assert(sizeof(SMM_S3_RESUME_STATE::ReturnCs) == 2);

}  // namespace

constinit EFI_PEI_S3_RESUME2_PPI ResumePpi = {S3RestoreConfig2};
constinit EFI_PEI_PPI_DESCRIPTOR ResumePpiDescriptor = {kInstallOnePpi,
                                                        &EFI_PEI_S3_RESUME2_PPI_GUID, &ResumePpi};

EFI_STATUS EFIAPI S3ResumeEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                     const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &ResumePpiDescriptor);
  CheckStatusAt(1157, Status);
  return EFI_SUCCESS;
}

// Out of line: inlined, every report site would carry its own copy of the service call.
[[gnu::noinline]] EFI_STATUS PostStatusCode(UINT32 Type, UINT32 Value) {
  const UINT32 Kind = Type & EFI_STATUS_CODE_TYPE_MASK;
  const bool Reported = (Kind == EFI_PROGRESS_CODE && ProgressCodeReportingEnabled()) ||
                        (Kind == EFI_ERROR_CODE && ErrorCodeReportingEnabled()) ||
                        (Kind == EFI_DEBUG_CODE && DebugCodeReportingEnabled());
  if (!Reported) {
    return EFI_UNSUPPORTED;
  }
  const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
  EFI_STATUS Status =
      (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, &WakebootCallerId, nullptr);
  // Without a status code router there is nobody to tell; that is no failure of ours.
  if (Status == EFI_NOT_AVAILABLE_YET) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

namespace {

// The saved context as the resume found it, one line per value.
void ShowResumeContext(const ACPI_S3_CONTEXT *AcpiS3Context,
                       const BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  // The FACS is tested for presence only when the waking vector is needed; without one
  // the vector shows as 0.
  const auto *Facs =
      FromAddress<const EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE>(AcpiS3Context->AcpiFacsTable);
  const UINTN WakingVector = Facs != nullptr ? Facs->FirmwareWakingVector : 0;
  DEBUG_MESSAGE(DebugLevelInfo, "AcpiS3Context = %x\n", AcpiS3Context);
  DEBUG_MESSAGE(DebugLevelInfo, "Waking Vector = %x\n", WakingVector);
  ShowRecordFields(keru::format::kProgram<"AcpiS3Context->%a = %x\n">.Code, kAcpiContextFieldNames,
                   0, kAcpiContextFieldOffsets, sizeof(kAcpiContextFieldOffsets), AcpiS3Context);
  DEBUG_MESSAGE(DebugLevelInfo,
                "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
                EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint);
}

// The hand-off to the SMM resume routine of SmmResumeRecord, when there is one: the record
// gets the way back, and the routine is entered in the mode its signature names. Returns
// only without a record or with a signature of neither mode.
void EnterSmmResume(SMM_S3_RESUME_STATE *SmmResumeRecord, ACPI_S3_CONTEXT *AcpiS3Context,
                    BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  if (SmmResumeRecord == nullptr) {
    return;
  }
  // The SMM resume routine comes back into S3ResumeExecuteBootScript on this frame.
  SmmResumeRecord->ReturnCs = ReadCodeSelector();
  SmmResumeRecord->ReturnEntryPoint = reinterpret_cast<UINT64>(&S3ResumeExecuteBootScript);
  SmmResumeRecord->ReturnContext1 = reinterpret_cast<UINT64>(AcpiS3Context);
  SmmResumeRecord->ReturnContext2 = reinterpret_cast<UINT64>(EfiBootScriptExecutorVariable);
  UINT8 FrameMark;
  SmmResumeRecord->ReturnStackPointer = StackPointerAt(&FrameMark);

  ShowRecordFields(keru::format::kProgram<"SMM S3 %a= %x\n">.Code, kSmmRecordFieldColumn.Text,
                   kSmmNameColumn + 1, kSmmRecordFieldOffsets, sizeof(kSmmRecordFieldOffsets),
                   SmmResumeRecord);

  const UINT64 SmmStackTop = SmmResumeRecord->StackBase + SmmResumeRecord->StackSize;
  if (SmmResumeRecord->Signature == SMM_S3_RESUME_SMM_32) {
    SwitchStack(EntryPointAt(SmmResumeRecord->ResumeEntryPoint), AcpiS3Context, nullptr,
                FromAddress<void>(SmmStackTop));
  } else if (SmmResumeRecord->Signature == SMM_S3_RESUME_SMM_64) {
    LoadResumeGdt();
    WriteCr3(SmmResumeRecord->Cr3);
    EnablePaging64(kResumeCodeSelector64, SmmResumeRecord->ResumeEntryPoint,
                   reinterpret_cast<UINT64>(AcpiS3Context), 0, SmmStackTop);
  }
}

}  // namespace

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  EFI_STATUS Status;
  UINTN Length;

  DEBUG_MESSAGE(DebugLevelInfo, "Enter S3 PEIM\r\n");

  // A lock box that stores fewer than 8 bytes leaves the upper bytes 0.
  UINT64 AcpiS3ContextAddress = 0;
  UINT64 ExecutorVariableAddress = 0;

  Length = sizeof(AcpiS3ContextAddress);
  Status = RestoreLockBox(&S3ContextAddressGuid, &AcpiS3ContextAddress, &Length);
  CheckStatusAt(981, Status);

  Status = RestoreLockBox(&S3ContextGuid, nullptr, nullptr);
  CheckStatusAt(988, Status);

  auto *AcpiS3Context = FromAddress<ACPI_S3_CONTEXT>(AcpiS3ContextAddress);
  ASSERT_AT_LINE(991, AcpiS3Context != ((void *) 0));

  Length = sizeof(ExecutorVariableAddress);
  Status = RestoreLockBox(&ExecutorVariableAddressGuid, &ExecutorVariableAddress, &Length);
  CheckStatusAt(999, Status);

  Status = RestoreLockBox(&ExecutorContextGuid, nullptr, nullptr);
  CheckStatusAt(1006, Status);

  auto *EfiBootScriptExecutorVariable =
      FromAddress<BOOT_SCRIPT_EXECUTOR_VARIABLE>(ExecutorVariableAddress);
  ASSERT_AT_LINE(1009, EfiBootScriptExecutorVariable != ((void *) 0));

  if (DebugMessagesEnabled()) {
    ShowResumeContext(AcpiS3Context, EfiBootScriptExecutorVariable);
  }

  RestoreAllLockBoxInPlace();

  // The SMRAM descriptor HOB exists only on a platform with SMM; it leads to the record
  // through which the SMM resume routine is entered and comes back.
  const void *GuidHob = FindFirstGuidHob(&S3ContextAddressGuid);
  if (GuidHob != nullptr) {
    EFI_PEI_MM_ACCESS_PPI *MmAccess = nullptr;
    Status = FindPpi(&EFI_PEI_MM_ACCESS_PPI_GUID, reinterpret_cast<void **>(&MmAccess));
    if (!EFI_ERROR(Status)) {
      ForEachSmramRegion(MmAccess, MmAccess->Open);
    }
  }

  EnterSmmResume(SmmResumeRecordOf(GuidHob), AcpiS3Context, EfiBootScriptExecutorVariable);

  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_SUCCESS;
}

void EFIAPI S3ResumeExecuteBootScript(
    ACPI_S3_CONTEXT *AcpiS3Context, BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  EFI_STATUS Status;

  DEBUG_MESSAGE(DebugLevelInfo, "S3ResumeExecuteBootScript()\n");

  // A platform with SMM: every processor enters SMM once, and SMRAM is closed and locked
  // before any boot script command runs.
  if (FindFirstGuidHob(&S3ContextAddressGuid) != nullptr) {
    SendIpiCommand(kIpiSmiAllExcludingSelf, 0);
    SendIpiCommand(kIpiSmiToApicId, ReadApicId());

    EFI_PEI_MM_ACCESS_PPI *MmAccess = nullptr;
    Status = FindPpi(&EFI_PEI_MM_ACCESS_PPI_GUID, reinterpret_cast<void **>(&MmAccess));
    if (!EFI_ERROR(Status)) {
      DEBUG_MESSAGE(DebugLevelInfo, "Close all SMRAM regions before executing boot script\n");
      ForEachSmramRegion(MmAccess, MmAccess->Close);
      DEBUG_MESSAGE(DebugLevelInfo, "Lock all SMRAM regions before executing boot script\n");
      ForEachSmramRegion(MmAccess, MmAccess->Lock);
    }

    DEBUG_MESSAGE(DebugLevelInfo, "Signal S3SmmInitDone\n");
    Status = PublishPpis(&S3SmmInitDoneDescriptor);
    CheckStatusAt(805, Status);
    SignalToSmm(&S3SmmInitDoneGuid);
  }

  LoadResumeGdt();

  const EFI_PEI_SERVICES **PeiServices = FetchPeiServices();
  PEI_S3_RESUME_STATE *PeiS3ResumeState = nullptr;
  Status = (*PeiServices)
               ->AllocatePool(PeiServices, sizeof(PEI_S3_RESUME_STATE),
                              reinterpret_cast<void **>(&PeiS3ResumeState));
  if (EFI_ERROR(Status)) {
    PeiS3ResumeState = nullptr;
  }
  if (PeiS3ResumeState == nullptr) {
    if (ErrorCodeReportingEnabled()) {
      PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                     EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_RESUME_FAILED);
    }
    ASSERT_AT_LINE(867, ((BOOLEAN)(0==1)));
    // There is no record to hand over, so the resume cannot go on.
    DeadLoop();
    return;
  }
  DEBUG_MESSAGE(DebugLevelInfo, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState);

  // The executor comes back into S3ResumeBootOs in the flat 32-bit code segment, on this
  // frame, with the IDT that holds the PEI services pointer.
  PeiS3ResumeState->ReturnCs = kResumeCodeSelector32;
  PeiS3ResumeState->ReturnEntryPoint = reinterpret_cast<UINT64>(&S3ResumeBootOs);
  PeiS3ResumeState->ReturnStackPointer = StackPointerAt(&Status);
  ReadIdtRegister(&PeiS3ResumeState->Idtr);

  if (ProgressCodeReportingEnabled()) {
    PostStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_PC_S3_BOOT_SCRIPT);
  }

  DEBUG_MESSAGE(DebugLevelInfo, "transfer control to Standalone Boot Script Executor\r\n");
  SwitchStack(
      EntryPointAt(EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint), AcpiS3Context,
      PeiS3ResumeState,
      FromAddress<void>(AcpiS3Context->BootScriptStackBase + AcpiS3Context->BootScriptStackSize));
  DeadLoop();
}

void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT *AcpiS3Context, PEI_S3_RESUME_STATE *PeiS3ResumeState) {
  // The executor may have loaded its own IDT; the PEI services pointer sits below ours.
  WriteIdtRegister(&PeiS3ResumeState->Idtr);

  if (PeiS3ResumeState->ScriptStatus != 0 && ErrorCodeReportingEnabled()) {
    PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MINOR,
                   EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_BOOT_SCRIPT_ERROR);
  }

  EFI_STATUS Status = PublishPpis(&BootScriptDoneDescriptor);
  CheckStatusAt(441, Status);

  const auto *Facs =
      FromAddress<const EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE>(AcpiS3Context->AcpiFacsTable);
  if (Facs != nullptr && Facs->Signature == EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE &&
      (Facs->FirmwareWakingVector != 0 || Facs->XFirmwareWakingVector != 0)) {
    Status = PublishPpis(&EndOfPeiDescriptor);
    CheckStatusAt(470, Status);

    DEBUG_MESSAGE(DebugLevelInfo, "Signal EndOfS3Resume\n");
    SignalToSmm(&EndOfS3ResumeGuid);

    if (ProgressCodeReportingEnabled()) {
      PostStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_PC_OS_WAKE);
    }

    if (Facs->XFirmwareWakingVector != 0) {
      // The executor decides how this function is entered: a call from ReturnStackPointer
      // leaves RSP 8 off a multiple of 16, a far jump to it leaves RSP on one. The frame's
      // alignment may not be the one the compiler assumes, and the top is rounded down
      // inside an area 15 bytes larger; the volatile read keeps the compiler from folding the
      // rounding away on the alignment it assumes.
      UINT8 WakingVectorFrame[kWakingVectorStackSize + 15];
      UINT8 *volatile FrameEnd = WakingVectorFrame + sizeof(WakingVectorFrame);
      UINT8 *WakingVectorStackTop = FromAddress<UINT8>(StackPointerAt(FrameEnd));
      DEBUG_MESSAGE(DebugLevelInfo, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs",
                    WakingVectorStackTop, kWakingVectorStackSize);
      const UINT32 SixtyFourBitWake = EFI_ACPI_4_0_S4BIOS_F | EFI_ACPI_4_0_64BIT_WAKE_SUPPORTED_F;
      if (Facs->Version == EFI_ACPI_4_0_FIRMWARE_ACPI_CONTROL_STRUCTURE_VERSION &&
          (Facs->Flags & SixtyFourBitWake) == SixtyFourBitWake) {
        // This module has no way into a waking vector that wants 64-bit mode.
        DEBUG_MESSAGE(DebugLevelInfo, kTransferMessage, "64", Facs->XFirmwareWakingVector);
        if (ErrorCodeReportingEnabled()) {
          PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                         EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_OS_WAKE_ERROR);
        }
        DEBUG_MESSAGE(DebugLevelError,
                      "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n");
        ASSERT_AT_LINE(526, ((BOOLEAN)(0==1)));
        DeadLoop();
        return;
      }
      DEBUG_MESSAGE(DebugLevelInfo, kTransferMessage, "32", Facs->XFirmwareWakingVector);
      SwitchStack(EntryPointAt(Facs->XFirmwareWakingVector), nullptr, nullptr,
                  WakingVectorStackTop);
    } else {
      DEBUG_MESSAGE(DebugLevelInfo, kTransferMessage, "16",
                    static_cast<UINTN>(Facs->FirmwareWakingVector));
      // An executor that left no transfer routine gets the failure ending, not a call to 0.
      if (PeiS3ResumeState->WakeTransferRoutine != 0) {
        reinterpret_cast<WAKE_TRANSFER_ROUTINE>(static_cast<UINTN>(
            PeiS3ResumeState->WakeTransferRoutine))(Facs->FirmwareWakingVector, 0);
      }
    }
  }

  // No usable waking vector, or a transfer that came back.
  if (ErrorCodeReportingEnabled()) {
    PostStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                   EFI_SOFTWARE_PEI_MODULE | EFI_SW_PEI_EC_S3_OS_WAKE_ERROR);
  }
  DeadLoop();
}
