// EFI_PEI_S3_RESUME2_PPI (UEFI PI, Volume 1): on a wake from S3 the PEI phase calls
// its one member instead of loading DXE. The call never returns.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_S3_RESUME2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);

struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 8);

// {6D582DBC-DB85-4514-8FCC-5ADF6227B147}
inline constexpr EFI_GUID EFI_PEI_S3_RESUME2_PPI_GUID = {
    0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};
