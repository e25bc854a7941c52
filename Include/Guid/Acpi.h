// The configuration table GUID under which the firmware publishes the ACPI 2.0 (and later)
// root system description pointer (UEFI 2.9 standard, 4.6).
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr EFI_GUID gEfiAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
