// Class GUID of form sets that belong in the platform setup menu.
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr EFI_GUID EFI_HII_PLATFORM_SETUP_FORMSET_GUID = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
