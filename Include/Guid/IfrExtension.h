// Vendor extension opcodes of the forms: an EFI_IFR_GUID opcode with this GUID carries an
// extension opcode byte and its data. A label (extension opcode 0) marks a place where a
// driver inserts opcodes at run time.
#pragma once

#include <Uefi/HiiIfr.h>

inline constexpr EFI_GUID IfrExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};

inline constexpr UINT8 LabelExtendOpCode = 0x00;

#pragma pack(push, 1)
struct IfrExtensionLabel {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
#pragma pack(pop)
static_assert(sizeof(IfrExtensionLabel) == 21);
static_assert(__builtin_offsetof(IfrExtensionLabel, ExtendOpCode) == 18);
static_assert(__builtin_offsetof(IfrExtensionLabel, Number) == 19);
