// Device path nodes (UEFI 2.9 standard, chapter 10): a packed sequence of typed nodes, each
// with a 4-byte header whose length counts the header, ended by an end node.
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// Nodes are byte-packed: a node may start at any address.
#pragma pack(push, 1)
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(__builtin_offsetof(VENDOR_DEVICE_PATH, Guid) == 4);

constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL &Node) {
  return static_cast<UINT16>(Node.Length[0] | (Node.Length[1] << 8));
}
