// The HII string, database and configuration routing protocols, located at entry.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Looks up three HII protocols through boot services in the constructor and keeps the interface
// pointers in globals. HiiStringAddAllLanguages calls through gHiiString with no null check of its
// own, so the constructor has to run before it.
constinit EFI_HII_STRING_PROTOCOL *gHiiString = nullptr;
constinit EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = nullptr;
constinit EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting = nullptr;

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr,
                                          reinterpret_cast<void **>(&gHiiString));
  ASSERT_EFI_ERROR (Status);
  // Status is reused for all three lookups, so each result is checked before the next call
  // overwrites it.
  Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr,
                               reinterpret_cast<void **>(&gHiiDatabase));
  ASSERT_EFI_ERROR (Status);
  Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr,
                               reinterpret_cast<void **>(&gHiiConfigRouting));
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}
