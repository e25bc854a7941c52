// The end-of-PEI signal (UEFI PI, Volume 1): a PPI without interface; installing it
// tells the other PEI modules that PEI is over.
#pragma once

#include <Uefi/BaseTypes.h>

// {605EA650-C65C-42E1-BA80-91A52AB618C6}
inline constexpr EFI_GUID EFI_PEI_END_OF_PEI_PHASE_PPI_GUID = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
