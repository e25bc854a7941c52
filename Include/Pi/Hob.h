// Hand-off blocks (PI specification Volume 3): the generic header and the GUID extension HOB.
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // whole HOB, header included; the next HOB starts this far on
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // Owner-defined data follows (HobLength - 24 bytes).
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(__builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

// One HOB seen through the views a walk needs.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_GUID_TYPE *Guid;
  UINT8 *Raw;
};
