// The platform's DXE PCD protocol: dynamic platform settings read and written by token
// number. Only the 32-bit accessors are typed; the other members keep their places.
#pragma once

#include <Uefi/BaseTypes.h>

// Gives typed access to two slots of the platform's settings table, Get32 and Set32, and keeps the
// remaining slots as bare pointers so that both sit at the offsets the firmware uses.
inline constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

// The functions take no This pointer. Get32 returns the value itself, so it has no status with
// which to report a failure; Set32 does return one.
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);

// As a void pointer, such a slot cannot be called by mistake without a cast; using one means
// giving it a function type of the same 8-byte size.
typedef void *PCD_PROTOCOL_UNUSED;

struct PCD_PROTOCOL {
  PCD_PROTOCOL_UNUSED SetSku;
  PCD_PROTOCOL_UNUSED Get8;
  PCD_PROTOCOL_UNUSED Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_UNUSED Get64;
  PCD_PROTOCOL_UNUSED GetPtr;
  PCD_PROTOCOL_UNUSED GetBool;
  PCD_PROTOCOL_UNUSED GetSize;
  PCD_PROTOCOL_UNUSED Get8Ex;
  PCD_PROTOCOL_UNUSED Get16Ex;
  PCD_PROTOCOL_UNUSED Get32Ex;
  PCD_PROTOCOL_UNUSED Get64Ex;
  PCD_PROTOCOL_UNUSED GetPtrEx;
  PCD_PROTOCOL_UNUSED GetBoolEx;
  PCD_PROTOCOL_UNUSED GetSizeEx;
  PCD_PROTOCOL_UNUSED Set8;
  PCD_PROTOCOL_UNUSED Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_UNUSED Set64;
  PCD_PROTOCOL_UNUSED SetPtr;
  PCD_PROTOCOL_UNUSED SetBool;
  PCD_PROTOCOL_UNUSED Set8Ex;
  PCD_PROTOCOL_UNUSED Set16Ex;
  PCD_PROTOCOL_UNUSED Set32Ex;
  PCD_PROTOCOL_UNUSED Set64Ex;
  PCD_PROTOCOL_UNUSED SetPtrEx;
  PCD_PROTOCOL_UNUSED SetBoolEx;
  PCD_PROTOCOL_UNUSED CallbackOnSet;
  PCD_PROTOCOL_UNUSED CancelCallback;
  PCD_PROTOCOL_UNUSED GetNextToken;
  PCD_PROTOCOL_UNUSED GetNextTokenSpace;
};
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);
static_assert(__builtin_offsetof(PCD_PROTOCOL, Get32) == 24);
// Set32 is the eighteenth member, so 17 slots precede it: 17 * 8 = 136.
static_assert(__builtin_offsetof(PCD_PROTOCOL, Set32) == 136);
