// cfgpanel, the platform settings driver: applies the stored preferred resolution to the two
// platform video settings at every boot, publishes the "KERU Settings" form with its
// configuration access, completes the form with one option per graphics mode once a
// graphics output protocol appears, and stores the user's choice.
#pragma once

#include "PlatformForms.h"

#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi/SystemTable.h>

// Platform video settings (dynamic PCD tokens) written at every boot.
inline constexpr UINTN ConsoleWidthToken = 34;
inline constexpr UINTN ConsoleHeightToken = 35;

// The variable "PlatformConfig" (vendor PlatformSettingsGuid): the preference as stored.
struct PlatformConfigRecord {
  UINT32 PreferredHorizontal;
  UINT32 PreferredVertical;
};
static_assert(sizeof(PlatformConfigRecord) == 8);
static_assert(__builtin_offsetof(PlatformConfigRecord, PreferredVertical) == 4);

inline constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";
inline constexpr UINT32 kPlatformConfigAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// What PlatformConfigRead found. ResolutionPresent: the stored data covered the whole record.
using ConfigElements = UINT64;
inline constexpr ConfigElements ResolutionPresent = 1ULL << 0;

// One graphics mode as the form offers it; entry i of the list is mode number i.
struct ResolutionPair {
  UINT32 Horizontal;
  UINT32 Vertical;
};
static_assert(sizeof(ResolutionPair) == 8);

// Driver state, zero at load.
extern EFI_HII_HANDLE SettingsHiiHandle;
extern EFI_HII_CONFIG_ACCESS_PROTOCOL SettingsConfigAccess;
// Either mGopEvent is open and mGopModes null (waiting for a graphics output protocol), or
// mGopEvent is null and mGopModes holds the list (form completed); the notification is the
// only writer.
extern EFI_EVENT mGopEvent;
extern void *GopRegistration;
extern ResolutionPair *mGopModes;
extern UINTN GopModeCount;

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle);
void ExecutePlatformConfig();

// Record and Elements are written only on success.
EFI_STATUS PlatformConfigRead(PlatformConfigRecord *Record, ConfigElements *Elements);
EFI_STATUS PlatformConfigWrite(const PlatformConfigRecord *Record);

// Writes SettingsStringPackage into Blob from the packed form the image carries; returns Blob.
SettingsStringPackageBlob *UnpackStringPackage(SettingsStringPackageBlob *Blob);

EFI_STATUS LoadFormState(MainFormState *State);
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results);
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              const EFI_STRING Configuration, EFI_STRING *Progress);
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

void EFIAPI OnGraphicsOutputInstalled(EFI_EVENT Event, void *Context);
EFI_STATUS CollectGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);
EFI_STATUS InsertResolutionQuestion(EFI_HII_HANDLE HiiHandle, const ResolutionPair *Modes,
                                    UINTN Count);
EFI_STATUS BuildResolutionOptions(EFI_HII_HANDLE HiiHandle, void *OptionsOpCodeHandle, UINTN Count,
                                  const ResolutionPair *Modes);
