// The three HII protocols, located once at entry; a driver that publishes forms cannot work
// without them, so a missing one stops the driver at its check.
#pragma once

#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/SystemTable.h>

extern EFI_HII_STRING_PROTOCOL *gHiiString;
extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable);
