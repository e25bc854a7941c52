// EFI_PEI_RSC_HANDLER_PPI (UEFI PI, Volume 3): the status code router's interface
// through which handlers register for every reported status code.
#pragma once

#include <Pi/PeiServices.h>

// Called once for every status code report with the report's arguments unchanged.
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(const EFI_PEI_SERVICES **PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID *CallerId,
                                                         const EFI_STATUS_CODE_DATA *Data);

typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 16);
static_assert(__builtin_offsetof(EFI_PEI_RSC_HANDLER_PPI, Unregister) == 8);

// {0065D394-9951-4144-82A3-0AFC8579C251}
inline constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};
