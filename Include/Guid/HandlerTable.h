// HandlerTable: the GUID extension HOB in which relayhub keeps registered status code
// handlers. Hand-off format (little-endian, 544 bytes); it stays in the HOB list that later
// phases receive.
#pragma once

#include <Pi/Hob.h>

// {E701458C-4900-4CA5-B772-3D37949F7927}
inline constexpr EFI_GUID HandlerTableGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

inline constexpr UINTN HandlerTableCapacity = 64;

struct HandlerTableHob {
  EFI_HOB_GUID_TYPE Hob;
  // One more than the highest slot index ever filled in this table; never decreases.
  UINT64 NumberOfEntries;
  // Callback addresses; 0 marks a slot emptied by an unregistration. Slots from
  // NumberOfEntries on are neither read nor initialised.
  UINT64 HandlerSlot[HandlerTableCapacity];
};
static_assert(sizeof(HandlerTableHob) == 544);
static_assert(__builtin_offsetof(HandlerTableHob, NumberOfEntries) == 24);
static_assert(__builtin_offsetof(HandlerTableHob, HandlerSlot) == 32);

// The data area after the GUID extension header: NumberOfEntries and the slots.
inline constexpr UINTN HandlerTableDataSize = sizeof(HandlerTableHob) - sizeof(EFI_HOB_GUID_TYPE);
static_assert(HandlerTableDataSize == 520);
