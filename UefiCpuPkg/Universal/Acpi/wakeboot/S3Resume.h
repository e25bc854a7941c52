// wakeboot's operations, shared by its sources and its tests.
#pragma once

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Pi/PeiServices.h>
#include <Ppi/S3Resume2.h>
#include <Uefi/BaseTypes.h>

// {89E549B0-7CFE-449D-9BA3-10D8B2312D71}: the caller of every status code of this module.
inline constexpr EFI_GUID WakebootCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

// The code selector of the flat 64-bit code segment of ResumeGdt, the flat 32-bit code
// segment that the executor returns through, and the flat data segment.
inline constexpr UINT16 kResumeCodeSelector64 = 0x38;
inline constexpr UINT16 kResumeCodeSelector32 = 0x10;
inline constexpr UINT16 kResumeDataSelector = 0x18;

// The executor's routine that enters a 16-bit waking vector.
typedef void(EFIAPI *WAKE_TRANSFER_ROUTINE)(UINT64 WakingVector, UINT64 Reserved);

// Entry (S3Resume.cpp) and the start-up steps that come before it (AutoGen.cpp).
EFI_STATUS EFIAPI S3ResumeEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                     const EFI_PEI_SERVICES **PeiServices);
extern "C" EFI_STATUS EFIAPI WakebootEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices);
extern EFI_PEI_S3_RESUME2_PPI ResumePpi;
extern EFI_PEI_PPI_DESCRIPTOR ResumePpiDescriptor;

// The resume path. None of these returns, except when a debugger releases a final
// DeadLoop.
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
void EFIAPI S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                                      BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);
void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT *AcpiS3Context, PEI_S3_RESUME_STATE *PeiS3ResumeState);

// Reports a status code with WakebootCallerId; EFI_UNSUPPORTED for a kind whose reporting
// is switched off (or unknown), else the service's status with EFI_NOT_AVAILABLE_YET taken
// as success.
EFI_STATUS PostStatusCode(UINT32 Type, UINT32 Value);

// Lock box store (LockBox.cpp).
extern UINT64 FirstSlot;
extern UINT64 EndOfSlots;
void InitializeLockBoxArea();
LockBoxSlot *FindLockBoxSlot(const EFI_GUID *Guid);
EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, void *Buffer, UINTN *Length);
void RestoreAllLockBoxInPlace();

// SMM signalling (SmmSignal.cpp): best effort, failures are printed only.
void SignalToSmm(const EFI_GUID *Guid);

// The resume GDT (ResumeGdt.cpp): nine descriptors, and the image that LGDT loads.
inline constexpr UINTN kResumeGdtEntries = 9;
extern UINT64 ResumeGdt[kResumeGdtEntries];
#pragma pack(push, 1)
struct ResumeGdtRegister {
  UINT16 Limit;
  const UINT64 *Base;
};
#pragma pack(pop)
static_assert(sizeof(ResumeGdtRegister) == sizeof(GdtRecord));
static_assert(__builtin_offsetof(ResumeGdtRegister, Base) == __builtin_offsetof(GdtRecord, Base));
extern ResumeGdtRegister ResumeGdtr;
void LoadResumeGdt();
