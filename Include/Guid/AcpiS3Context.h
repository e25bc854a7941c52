// Hand-off records of the S3 resume: what an earlier boot and the platform's SMM code leave
// for wakeboot, and what wakeboot fills for the SMM resume routine and the boot script
// executor that come back into it. Little-endian; offsets are fixed by the agents on the
// other side, so every offset they rely on is checked below.
#pragma once

#include <Keru/X86.h>
#include <Uefi/BaseTypes.h>

// Lock boxes of the resume. The first also names the SMRAM descriptor HOB.
// {AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E}
inline constexpr EFI_GUID S3ContextAddressGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
// {0EF98D3A-3E33-497A-A401-77BE3EB74F38}
inline constexpr EFI_GUID S3ContextGuid = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
// {3079818C-46D4-4A73-AEF3-E3E46CF1EEDB}
inline constexpr EFI_GUID ExecutorVariableAddressGuid = {
    0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
// {79CB58C4-AC51-442F-AFD7-98E47D2E9908}
inline constexpr EFI_GUID ExecutorContextGuid = {
    0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};

// The ACPI S3 context saved by an earlier boot; wakeboot reads its first 48 bytes.
struct ACPI_S3_CONTEXT {
  EFI_PHYSICAL_ADDRESS AcpiFacsTable;
  EFI_PHYSICAL_ADDRESS IdtrProfile;
  EFI_PHYSICAL_ADDRESS S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS BootScriptStackBase;
  UINT64 BootScriptStackSize;
  EFI_PHYSICAL_ADDRESS S3DebugBufferAddress;
};
static_assert(sizeof(ACPI_S3_CONTEXT) == 48);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, AcpiFacsTable) == 0);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, IdtrProfile) == 8);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, S3NvsPageTableAddress) == 16);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, BootScriptStackBase) == 24);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, BootScriptStackSize) == 32);
static_assert(__builtin_offsetof(ACPI_S3_CONTEXT, S3DebugBufferAddress) == 40);

// The boot script executor's variable; only the entry point is read.
struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  EFI_PHYSICAL_ADDRESS BootScriptExecutorEntrypoint;
};
static_assert(sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE) == 8);

// The data of the SMRAM descriptor HOB (a GUID extension HOB named S3ContextAddressGuid).
struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);
static_assert(__builtin_offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalStart) == 0);
static_assert(__builtin_offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart) == 8);
static_assert(__builtin_offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16);
static_assert(__builtin_offsetof(EFI_SMRAM_DESCRIPTOR, RegionState) == 24);

// Signatures of the SMM resume record, eight ASCII bytes read as one little-endian UINT64.
constexpr UINT64 Signature64(const char (&Text)[9]) {
  UINT64 Value = 0;
  for (int Index = 7; Index >= 0; --Index) {
    Value = (Value << 8) | static_cast<UINT8>(Text[Index]);
  }
  return Value;
}
inline constexpr UINT64 SMM_S3_RESUME_SMM_32 = Signature64("SMMS3_32");
inline constexpr UINT64 SMM_S3_RESUME_SMM_64 = Signature64("SMMS3_64");
static_assert(SMM_S3_RESUME_SMM_32 == 0x32335F33534D4D53ULL);

// Packed: the SMM code and wakeboot meet on these byte offsets (ReturnCs is 16 bits wide, so
// every later field is unaligned).
#pragma pack(push, 1)

// The SMM resume record in SMRAM (`SmmResumeRecord`): the SMM code fills the first seven
// fields and Smst, S3RestoreConfig2 writes the five return fields.
struct SMM_S3_RESUME_STATE {
  UINT64 Signature;
  EFI_PHYSICAL_ADDRESS ResumeEntryPoint;
  EFI_PHYSICAL_ADDRESS StackBase;
  UINT64 StackSize;
  UINT64 Cr0;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT16 ReturnCs;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnContext1;
  EFI_PHYSICAL_ADDRESS ReturnContext2;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS Smst;
};

// The record through which the boot script executor comes back (`PeiS3ResumeState`),
// allocated from the PEI pool for each resume.
struct PEI_S3_RESUME_STATE {
  UINT16 ReturnCs;
  UINT64 ScriptStatus;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS WakeTransferRoutine;
  IdtRecord Idtr;
};

#pragma pack(pop)

static_assert(sizeof(SMM_S3_RESUME_STATE) == 98);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Signature) == 0);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ResumeEntryPoint) == 8);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, StackBase) == 16);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, StackSize) == 24);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Cr0) == 32);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Cr3) == 40);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Cr4) == 48);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnCs) == 56);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnEntryPoint) == 58);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnContext1) == 66);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnContext2) == 74);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnStackPointer) == 82);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Smst) == 90);

static_assert(sizeof(PEI_S3_RESUME_STATE) == 44);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ReturnCs) == 0);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ScriptStatus) == 2);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ReturnEntryPoint) == 10);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ReturnStackPointer) == 18);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, WakeTransferRoutine) == 26);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, Idtr) == 34);
