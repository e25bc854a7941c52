// EFI_HII_DATABASE_PROTOCOL (UEFI 2.9 standard, 34.8): registers, updates, exports and
// removes package lists.
#pragma once

#include <Uefi/HiiPackage.h>

// Describes the function table of the HII database, where drivers publish their forms and strings
// as package lists. NewPackageList turns a list into an EFI_HII_HANDLE, and that handle is what
// the update, export, removal and driver lookup calls take afterwards. ListPackageLists finds
// handles that the caller did not create itself. Only the members with a function type can be
// called directly; the others hold their slots.
inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

struct EFI_HII_DATABASE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(
    const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
    EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                         EFI_HII_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(
    const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
    const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength counts bytes, not handles: room for three handles is 24. PackageGuid matters
// only when PackageType asks for GUID packages.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                        UINT8 PackageType,
                                                        const EFI_GUID *PackageGuid,
                                                        UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);
// BufferSize is in bytes and goes both ways: a call with too small a buffer reports the size
// needed, so callers usually ask for the size first and then allocate.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                          EFI_HII_PACKAGE_LIST_HEADER *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACKAGE_LIST_HANDLE)(
    const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
    EFI_HANDLE *DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  // These five untyped pointers fill offsets 40 to 72, which puts GetPackageListHandle at 80.
  // Removing one would make that call jump through the wrong slot.
  void *RegisterPackageNotify;
  void *UnregisterPackageNotify;
  void *FindKeyboardLayouts;
  void *GetKeyboardLayout;
  void *SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACKAGE_LIST_HANDLE GetPackageListHandle;
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
static_assert(__builtin_offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32);
