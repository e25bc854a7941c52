// EFI_PEI_MM_ACCESS_PPI (UEFI PI, Volume 4): opens, closes and locks the SMRAM
// regions of the platform, one descriptor index at a time. Every member returns an error
// once the index passes the last region.
#pragma once

#include <Guid/AcpiS3Context.h>
#include <Pi/PeiServices.h>

struct EFI_PEI_MM_ACCESS_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_OPEN)(const EFI_PEI_SERVICES **PeiServices,
                                            EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CLOSE)(const EFI_PEI_SERVICES **PeiServices,
                                             EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_LOCK)(const EFI_PEI_SERVICES **PeiServices,
                                            EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CAPABILITIES)(const EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PEI_MM_ACCESS_PPI *This,
                                                    UINTN *SmramMapSize,
                                                    EFI_SMRAM_DESCRIPTOR *SmramMap);

struct EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_OPEN Open;
  EFI_PEI_MM_CLOSE Close;
  EFI_PEI_MM_LOCK Lock;
  EFI_PEI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, Open) == 0);
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, Close) == 8);
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, Lock) == 16);
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, LockState) == 32);

// {268F33A9-CCCD-48BE-8817-86053AC32ED6}
inline constexpr EFI_GUID EFI_PEI_MM_ACCESS_PPI_GUID = {
    0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};
