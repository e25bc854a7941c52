// EFI_LOAD_FILE2_PROTOCOL (UEFI 2.9 standard, 13.2): a file that is not on a file system,
// read into the caller's buffer. Linux's EFI stub finds its initial root file system as one,
// on a handle whose device path is a vendor media node of LINUX_EFI_INITRD_MEDIA_GUID.
#pragma once

#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gEfiLoadFile2ProtocolGuid = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};
// Linux's own: the initrd's vendor media device path.
inline constexpr EFI_GUID gLinuxEfiInitrdMediaGuid = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;

struct EFI_LOAD_FILE2_PROTOCOL;
// BootPolicy must be FALSE for LoadFile2. With a null Buffer, or one smaller than the file,
// the answer is EFI_BUFFER_TOO_SMALL with the file's size in BufferSize.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL *This,
                                           EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                           UINTN *BufferSize, void *Buffer);
struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_LOAD_FILE2 LoadFile;
};
