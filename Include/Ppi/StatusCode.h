// EFI_PEI_PROGRESS_CODE_PPI (UEFI PI, Volume 1): the PEI core passes every
// ReportStatusCode service call to the ReportStatusCode member of the installed instance.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 8);

// {229832D3-7A30-4B36-B827-F40CB7D45436}
inline constexpr EFI_GUID gEfiPeiStatusCodePpiGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};
