// The PI records that the test core provides or reads, declared here on their own from the
// PI and UEFI standards rather than taken from the modules' headers: where the two disagree,
// a module meets a layout it was not built for, and the run shows it.
#pragma once

#include <Keru/X86.h>
#include <Uefi/BaseTypes.h>

namespace keru::platform::pi {

// The core fills HeaderSize with the size of the whole services table, not of this record, and
// leaves Crc32 at 0.
struct TableHeader {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 Crc32;
  UINT32 Reserved;
};
static_assert(sizeof(TableHeader) == 24);

// Descriptors are passed as arrays without a count. The entry with kPpiFlagTerminate is the last
// one, so it has to be present even in an array of one.
struct PpiDescriptor {
  UINTN Flags;
  const EFI_GUID *Guid;
  void *Ppi;
};
static_assert(sizeof(PpiDescriptor) == 24);
inline constexpr UINTN kPpiFlagPpi = 0x00000010;
// These bits do not overlap kPpiFlagPpi, so a descriptor with only notification bits fails the
// test for 0x10 in CoreInstallPpi.
inline constexpr UINTN kPpiFlagNotifyMask = 0x00000060;
// Combined with the kind of the entry: a last or only PPI descriptor carries 0x80000010.
inline constexpr UINTN kPpiFlagTerminate = 0x80000000;

// Declared ahead because Services, the first argument of nearly every service, is a pointer to a
// pointer to this table.
struct PeiServices;
using Services = const PeiServices *const *;

// EFI_PEI_SERVICES (PI Volume 1, 4.3): the members in table order.
struct PeiServices {
  // Modules reach members by offset, so order is part of the interface. The header takes 24 bytes
  // and each pointer 8, which puts LocatePpi, the third one, at 24 + 2 * 8 = 0x28.
  TableHeader Hdr;
  void *InstallPpi;
  void *ReInstallPpi;
  void *LocatePpi;
  void *NotifyPpi;
  void *GetBootMode;
  void *SetBootMode;
  void *GetHobList;
  void *CreateHob;
  void *FfsFindNextVolume;
  void *FfsFindNextFile;
  void *FfsFindSectionData;
  void *InstallPeiMemory;
  void *AllocatePages;
  void *AllocatePool;
  void *CopyMem;
  void *SetMem;
  void *ReportStatusCode;
  void *ResetSystem;
  void *CpuIo;
  void *PciCfg;
  void *FfsFindFileByName;
  void *FfsGetFileInfo;
  void *FfsGetVolumeInfo;
  void *RegisterForShadow;
  void *FindSectionData3;
  void *FfsGetFileInfo2;
  void *ResetSystem2;
  void *FreePages;
};
// Has to change together with the member list: 24 + 28 * 8 = 248 bytes.
inline constexpr UINTN kPeiServiceCount = 28;
static_assert(sizeof(PeiServices) == 24 + kPeiServiceCount * 8);
// The size check cannot notice two members that swapped places; these offset checks pin the ones
// listed here.
static_assert(__builtin_offsetof(PeiServices, InstallPpi) == 0x18);
static_assert(__builtin_offsetof(PeiServices, LocatePpi) == 0x28);
static_assert(__builtin_offsetof(PeiServices, GetHobList) == 0x48);
static_assert(__builtin_offsetof(PeiServices, CreateHob) == 0x50);
static_assert(__builtin_offsetof(PeiServices, AllocatePool) == 0x80);
static_assert(__builtin_offsetof(PeiServices, ReportStatusCode) == 0x98);
// Stored little-endian, so the lowest byte, 0x50 or "P", comes first in memory and the text reads
// forwards.
inline constexpr UINT64 kPeiServicesSignature = 0x5652455320494550ULL;  // "PEI SERV"
inline constexpr UINT32 kPeiServicesRevision = (1u << 16) | 70;         // PI 1.7

// HOBs (PI Volume 3, chapter 5).
inline constexpr UINT16 kHobHandoff = 0x0001;
inline constexpr UINT16 kHobGuidExtension = 0x0004;
inline constexpr UINT16 kHobMemoryPool = 0x0007;
// Walks over the list stop at this type, not at an address, so the list must end with such a HOB
// after every append.
inline constexpr UINT16 kHobEnd = 0xFFFF;

// HobLength counts this header as well and leads from one HOB to the next. Being 16 bits wide, it
// caps a HOB at 0xFFF8 bytes once lengths are multiples of 8.
struct HobHeader {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(HobHeader) == 8);

// Must be the first HOB, since HobList casts the region's base address to this type. The size is 8
// + 4 + 4 + 5 * 8 = 56, with no padding.
struct HandoffHob {
  HobHeader Header;
  UINT32 Version;
  UINT32 BootMode;
  UINT64 EfiMemoryTop;
  UINT64 EfiMemoryBottom;
  UINT64 EfiFreeMemoryTop;
  UINT64 EfiFreeMemoryBottom;
  UINT64 EfiEndOfHobList;
};
static_assert(sizeof(HandoffHob) == 56);
inline constexpr UINT32 kHandoffVersion = 9;

// The owner's data follows directly behind Name, so Hob + 1 is its address and HobLength - 24 its
// size, including any rounding.
struct GuidHob {
  HobHeader Header;
  EFI_GUID Name;
};
static_assert(sizeof(GuidHob) == 24);

inline constexpr UINT32 kBootWithFullConfiguration = 0x00;
inline constexpr UINT32 kBootOnS3Resume = 0x11;

// Status code reporting.
struct StatusCodeData {
  // HeaderSize covers this record and Size the data that follows it, so the data starts HeaderSize
  // bytes from the beginning.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};

using ReportStatusCodeFunction = EFI_STATUS(EFIAPI *)(Services PeiServices, UINT32 Type,
                                                      UINT32 Value, UINT32 Instance,
                                                      const EFI_GUID *CallerId,
                                                      const StatusCodeData *Data);
struct ProgressCodePpi {
  ReportStatusCodeFunction ReportStatusCode;
};
using RscHandlerCallback = ReportStatusCodeFunction;
// A callback has the same signature as the ReportStatusCode service, so a handler receives the
// arguments of a report unchanged.
struct RscHandlerPpi {
  EFI_STATUS(EFIAPI *Register)(RscHandlerCallback Callback);
  EFI_STATUS(EFIAPI *Unregister)(RscHandlerCallback Callback);
};
static_assert(sizeof(RscHandlerPpi) == 16);

struct S3Resume2Ppi {
  EFI_STATUS(EFIAPI *S3RestoreConfig2)(S3Resume2Ppi *This);
};

// Four function pointers fill the first 32 bytes, and the two one-byte states follow at offsets 32
// and 33.
struct MmAccessPpi {
  EFI_STATUS(EFIAPI *Open)(Services PeiServices, MmAccessPpi *This, UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI *Close)(Services PeiServices, MmAccessPpi *This, UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI *Lock)(Services PeiServices, MmAccessPpi *This, UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI *GetCapabilities)
  (Services PeiServices, MmAccessPpi *This, UINTN *Size, void *Map);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(__builtin_offsetof(MmAccessPpi, Lock) == 16);
static_assert(__builtin_offsetof(MmAccessPpi, LockState) == 32);

struct SmmCommunicationPpi {
  EFI_STATUS(EFIAPI *Communicate)
  (const SmmCommunicationPpi *This, void *CommBuffer, UINTN *CommSize);
};

struct SmramDescriptor {
  UINT64 PhysicalStart;
  UINT64 CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(SmramDescriptor) == 32);

// The S3 hand-off records that the saving side of a boot writes and the resume reads: a
// slot of the lock box store, the ACPI S3 context, the state handed to the executor.
#pragma pack(push, 1)
struct LockBoxSlot {
  // Packing matters here: Size ends at offset 36 and Attributes follows at once, for 44 bytes.
  // Natural alignment would move Attributes to 40 and make the slot 48, so a walk over consecutive
  // slots would drift.
  EFI_GUID Guid;
  UINT64 HomeAddress;
  UINT64 SavedCopyAddress;
  UINT32 Size;
  UINT64 Attributes;
};
static_assert(sizeof(LockBoxSlot) == 44);

// Six 8-byte fields need no padding, so this layout would be the same without the packing.
struct AcpiS3ContextRecord {
  UINT64 AcpiFacsTable;
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};
static_assert(sizeof(AcpiS3ContextRecord) == 48);

// ReturnCs takes only 2 bytes, so the 64-bit fields sit at 2, 10, 18 and 26, none of them aligned.
// Idtr starts at 34, and its 10 bytes complete the 44.
struct PeiS3ResumeState {
  UINT16 ReturnCs;
  UINT64 ScriptStatus;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnStackPointer;
  UINT64 WakeTransferRoutine;
  IdtRecord Idtr;
};
static_assert(sizeof(PeiS3ResumeState) == 44);
#pragma pack(pop)

// GUIDs, in registry order of their fields.
inline constexpr EFI_GUID kProgressCodePpiGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
inline constexpr EFI_GUID kRscHandlerPpiGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
inline constexpr EFI_GUID kS3Resume2PpiGuid = {
    0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};
inline constexpr EFI_GUID kMmAccessPpiGuid = {
    0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};
inline constexpr EFI_GUID kSmmCommunicationPpiGuid = {
    0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}};
inline constexpr EFI_GUID kEndOfPeiPhasePpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
inline constexpr EFI_GUID kBootScriptDoneGuid = {
    0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};
inline constexpr EFI_GUID kS3SmmInitDoneGuid = {
    0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};
inline constexpr EFI_GUID kEndOfS3ResumeGuid = {
    0x96F5296D, 0x05F7, 0x4F3C, {0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};
inline constexpr EFI_GUID kHandlerTableGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
inline constexpr EFI_GUID kMemoryLogGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
inline constexpr EFI_GUID kWakebootCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
// Lock boxes of the resume, and the name of the SMRAM descriptor HOB (the first one's GUID).
inline constexpr EFI_GUID kS3ContextAddressGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
inline constexpr EFI_GUID kS3ContextGuid = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
inline constexpr EFI_GUID kExecutorVariableAddressGuid = {
    0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
inline constexpr EFI_GUID kExecutorContextGuid = {
    0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};

}  // namespace keru::platform::pi
