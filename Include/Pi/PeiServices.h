// The PEI services table and PPI descriptors of UEFI PI (Volume 1), in their
// binary layout: the PEI core hands modules a pointer to a pointer to this table, and every
// service takes that pointer first.
#pragma once

#include <Uefi/BaseTypes.h>
#include <Uefi/TableHeader.h>

// Callers reach the PEI core's services through a pointer to a pointer to one table of function
// pointers, and pass that same double pointer back as the first argument of each call. The table
// is declared ahead of its body because the service types name it in their parameters. PPI
// services exchange descriptor arrays keyed by GUID, while the HOB, pool and status code services
// fill caller-supplied outputs or report events. Layout is a contract with a separately built
// core, so the static asserts stop a build whose offsets move.
struct EFI_PEI_SERVICES;
typedef void *EFI_PEI_FILE_HANDLE;
typedef void *EFI_PEI_FV_HANDLE;
typedef UINT32 EFI_BOOT_MODE;
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Boot modes are plain numbers, not bit masks, so test them with ==.
inline constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;

// Optional data that may follow a status code report.
struct EFI_STATUS_CODE_DATA {
  // HeaderSize covers this structure and Size only the data after it, so the data starts
  // HeaderSize bytes from the start.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

// A descriptor list carries no count: its last entry must also set the terminate bit, as in 0x10 |
// 0x80000000 = 0x80000010, or the core reads past the array.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  void *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);

// Here the file handle comes first and the services pointer second, the reverse of the service
// calls.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts from 0 among PPIs with the same GUID; PpiDescriptor may be null when only the
// interface is wanted.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const void *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                  EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                  EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices,
                                                 void **HobList);
// Length includes the HOB header and has 16 bits: 40 data bytes in a GUID HOB need 24 + 40 = 64.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                               UINT16 Length, void **Hob);
// The table offers no call that frees pool.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                  void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       const EFI_GUID *CallerId,
                                                       const EFI_STATUS_CODE_DATA *Data);

// Members this system never calls keep their place as untyped pointers.
typedef void *EFI_PEI_UNUSED_SERVICE;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  // Thirteen pointers precede this one, hence offset 24 + 13 * 8 = 128.
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  // In PI, this and PciCfg point to interface structures, not functions.
  EFI_PEI_UNUSED_SERVICE CpuIo;
  EFI_PEI_UNUSED_SERVICE PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 32);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 40);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, GetHobList) == 72);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 80);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, AllocatePool) == 128);
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 152);
// 28 pointers after the 24-byte header give 248 bytes, which catches an entry added or dropped
// behind the last checked offset.
static_assert(sizeof(EFI_PEI_SERVICES) == 24 + 28 * 8);

// PEI services table signature "PEI SERV".
inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;
