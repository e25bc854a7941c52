// The image handle, the system table and the boot services of a DXE driver, stored once at
// entry and used everywhere after.
#pragma once

#include <Uefi/SystemTable.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Stores and checks the three pointers.
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable);
