// The runtime services of a DXE driver, stored once at entry.
#pragma once

#include <Uefi/SystemTable.h>

extern EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE *SystemTable);
