// cfgpanel: driver entry and unload, the configuration access of the settings form, and the
// graphics mode list behind its resolution question.
#include "Platform.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/LoadedImage.h>

constinit EFI_HII_HANDLE SettingsHiiHandle = nullptr;
constinit EFI_HII_CONFIG_ACCESS_PROTOCOL SettingsConfigAccess = {};
constinit EFI_EVENT mGopEvent = nullptr;
constinit void *GopRegistration = nullptr;
constinit ResolutionPair *mGopModes = nullptr;
constinit UINTN GopModeCount = 0;

namespace {

// Room for "4294967295x4294967295" cut to 15 characters and the terminator.
constexpr UINTN kResolutionTextSize = 16 * sizeof(CHAR16);

// The configuration access trace is verbose: a build whose debug mask leaves verbose messages
// out carries neither its texts nor its calls.
constexpr bool kTraceConfigAccess = (DebugLevelVerbose & EnabledDebugLevels) != 0;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry and unload

void ExecutePlatformConfig() {
  PlatformConfigRecord Record;
  ConfigElements Elements;
  EFI_STATUS Status = PlatformConfigRead(&Record, &Elements);
  if (EFI_ERROR(Status)) {
    // No variable simply means no preference yet: that is only worth a verbose line.
    if (Status != EFI_NOT_FOUND || kTraceConfigAccess) {
      DEBUG_MESSAGE(Status == EFI_NOT_FOUND ? DebugLevelVerbose : DebugLevelError,
                    "%a: failed to load platform config: %r\n", "ExecutePlatformConfig", Status);
    }
    return;
  }
  if ((Elements & ResolutionPresent) == 0) {
    return;
  }
  // Passed on unchecked: no mode list exists yet, and the graphics console decides whether
  // the resolution can be used.
  RETURN_STATUS PcdStatus =
      LocatePcdServices()->Set32(ConsoleWidthToken, Record.PreferredHorizontal);
  ASSERT_RETURN_ERROR (PcdStatus);
  PcdStatus = LocatePcdServices()->Set32(ConsoleHeightToken, Record.PreferredVertical);
  ASSERT_RETURN_ERROR (PcdStatus);
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DebugPortProbe();
  ProcessLibraryConstructorList(ImageHandle, SystemTable);

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                          reinterpret_cast<void **>(&LoadedImage));
  ASSERT_EFI_ERROR (Status);
  LoadedImage->Unload = DriverUnload;

  // The video settings are written before anything is published.
  ExecutePlatformConfig();

  SettingsConfigAccess = {ExtractConfig, RouteConfig, Callback};
  Status = gBS->InstallMultipleProtocolInterfaces(
      &ImageHandle, &gEfiDevicePathProtocolGuid, &SettingsDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &SettingsConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  SettingsStringPackageBlob StringPackage;
  SettingsHiiHandle =
      HiiPackageListAdd(&SettingsPackageListGuid, ImageHandle, UnpackStringPackage(&StringPackage),
                        &SettingsFormPackage, nullptr);
  if (SettingsHiiHandle == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto UninstallProtocols;
  }

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputInstalled, nullptr,
                            &mGopEvent);
  if (EFI_ERROR(Status)) {
    mGopEvent = nullptr;
    goto RemovePackages;
  }
  Status =
      gBS->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, mGopEvent, &GopRegistration);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
    GopRegistration = nullptr;
    goto RemovePackages;
  }
  // Runs the notification once for graphics output protocols installed before now.
  Status = gBS->SignalEvent(mGopEvent);
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;

RemovePackages:
  HiiPackageListRemove(SettingsHiiHandle);
  SettingsHiiHandle = nullptr;
UninstallProtocols:
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDevicePathProtocolGuid,
                                           &SettingsDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                           &SettingsConfigAccess, nullptr);
  return Status;
}

EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle) {
  // The protocols go first: while a consumer still holds them the unload is refused, and the
  // driver keeps working, instead of leaving interfaces into an unloaded image behind.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDevicePathProtocolGuid, &SettingsDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &SettingsConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (mGopEvent == nullptr) {
    ASSERT (mGopModes != ((void *) 0));
    PoolFree(mGopModes);
  } else {
    ASSERT (mGopModes == ((void *) 0));
    gBS->CloseEvent(mGopEvent);
  }
  mGopEvent = nullptr;
  GopRegistration = nullptr;
  mGopModes = nullptr;
  GopModeCount = 0;

  HiiPackageListRemove(SettingsHiiHandle);
  SettingsHiiHandle = nullptr;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Configuration access

EFI_STATUS LoadFormState(MainFormState *State) {
  MemoryZero(State, sizeof(*State));
  PlatformConfigRecord Record;
  ConfigElements Elements;
  EFI_STATUS Status = PlatformConfigRead(&Record, &Elements);
  if (!EFI_ERROR(Status) && (Elements & ResolutionPresent) != 0) {
    FormatUtf16<"%Ldx%Ld">(State->CurrentResolutionText, kResolutionTextSize,
                           static_cast<UINT64>(Record.PreferredHorizontal),
                           static_cast<UINT64>(Record.PreferredVertical));
    // The first mode with the stored resolution; index 0 when none has it.
    for (UINTN Index = 0; Index < GopModeCount; ++Index) {
      if (mGopModes[Index].Horizontal == Record.PreferredHorizontal &&
          mGopModes[Index].Vertical == Record.PreferredVertical) {
        State->NextResolutionIndex = static_cast<UINT32>(Index);
        break;
      }
    }
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) {
    FormatUtf16<"Unset">(State->CurrentResolutionText, kResolutionTextSize);
    return EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  if constexpr (kTraceConfigAccess) {
    DEBUG_MESSAGE(DebugLevelVerbose, "%a: Request=\"%s\"\n", "ExtractConfig", Request);
  }
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MainFormState State;
  EFI_STATUS Status = LoadFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Request;
    return Status;
  }
  // The routing protocol checks the request; its answer is ours.
  Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request,
                                            reinterpret_cast<const UINT8 *>(&State), sizeof(State),
                                            Results, Progress);
  if (EFI_ERROR(Status)) {
    // Progress is undefined after EFI_DEVICE_ERROR.
    DEBUG_MESSAGE(DebugLevelError, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", "ExtractConfig",
                  Status, Status == EFI_DEVICE_ERROR ? nullptr : *Progress);
  } else if constexpr (kTraceConfigAccess) {
    DEBUG_MESSAGE(DebugLevelVerbose, "%a: Results=\"%s\"\n", "ExtractConfig", *Results);
  }
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  if constexpr (kTraceConfigAccess) {
    DEBUG_MESSAGE(DebugLevelVerbose, "%a: Configuration=\"%s\"\n", "RouteConfig", Configuration);
  }
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Fields that Configuration does not name keep their current values.
  MainFormState State;
  EFI_STATUS Status = LoadFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }
  UINTN BlockSize = sizeof(State);
  Status = gHiiConfigRouting->ConfigToBlock(
      gHiiConfigRouting, Configuration, reinterpret_cast<UINT8 *>(&State), &BlockSize, Progress);
  if (EFI_ERROR(Status)) {
    // Progress is undefined after EFI_BUFFER_TOO_SMALL.
    DEBUG_MESSAGE(DebugLevelError, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", "RouteConfig",
                  Status, Status == EFI_BUFFER_TOO_SMALL ? nullptr : *Progress);
    return Status;
  }

  // CurrentResolutionText is read-only; only the index matters.
  if (State.NextResolutionIndex >= GopModeCount) {
    *Progress = Configuration;
    return EFI_INVALID_PARAMETER;
  }
  PlatformConfigRecord Record;
  MemoryZero(&Record, sizeof(Record));
  Record.PreferredHorizontal = mGopModes[State.NextResolutionIndex].Horizontal;
  Record.PreferredVertical = mGopModes[State.NextResolutionIndex].Vertical;
  Status = PlatformConfigWrite(&Record);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if constexpr (kTraceConfigAccess) {
    DEBUG_MESSAGE(DebugLevelVerbose, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", "Callback",
                  static_cast<UINT64>(Action), static_cast<UINTN>(QuestionId),
                  static_cast<UINTN>(Type));
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  switch (QuestionId) {
    case CommitExitQuestion:
      if (ActionRequest == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case DiscardExitQuestion:
      if (ActionRequest == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Graphics mode list and resolution question

EFI_STATUS CollectGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  // An instance installed with a null interface, or without a mode record, offers no modes.
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->MaxMode == 0) {
    return EFI_UNSUPPORTED;
  }
  GopModeCount = Gop->Mode->MaxMode;
  mGopModes = static_cast<ResolutionPair *>(PoolAllocate(GopModeCount * sizeof(ResolutionPair)));
  if (mGopModes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Every mode, in mode-number order, unfiltered. MaxMode is read again at each step: a mode
  // list that changes while it is read is not used, and nothing is written past the list.
  for (UINT32 ModeNumber = 0; ModeNumber < GopModeCount; ++ModeNumber) {
    if (Gop->Mode->MaxMode != GopModeCount) {
      PoolFree(mGopModes);
      return EFI_DEVICE_ERROR;
    }
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    EFI_STATUS Status = Gop->QueryMode(Gop, ModeNumber, &SizeOfInfo, &Info);
    if (EFI_ERROR(Status) || Info == nullptr) {
      PoolFree(mGopModes);
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    mGopModes[ModeNumber].Horizontal = Info->HorizontalResolution;
    mGopModes[ModeNumber].Vertical = Info->VerticalResolution;
    PoolFree(Info);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildResolutionOptions(EFI_HII_HANDLE HiiHandle, void *OptionsOpCodeHandle, UINTN Count,
                                  const ResolutionPair *Modes) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 Text[kResolutionTextSize / sizeof(CHAR16)];
    FormatUtf16<"%Ldx%Ld">(Text, sizeof(Text), static_cast<UINT64>(Modes[Index].Horizontal),
                           static_cast<UINT64>(Modes[Index].Vertical));
    const EFI_STRING_ID StringId = HiiStringAddAllLanguages(HiiHandle, Text);
    if (StringId == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The option value is the mode number, which is also NextResolutionIndex.
    if (OpCodeEmitOneOfOption(OptionsOpCodeHandle, StringId, Index) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InsertResolutionQuestion(EFI_HII_HANDLE HiiHandle, const ResolutionPair *Modes,
                                    UINTN Count) {
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  void *Options = nullptr;
  void *Anchor = OpCodeHandleNew();
  if (Anchor != nullptr && OpCodeEmitLabel(Anchor, ResolutionLabel) != nullptr) {
    Options = OpCodeHandleNew();
    if (Options != nullptr &&
        !EFI_ERROR(BuildResolutionOptions(HiiHandle, Options, Count, Modes)) &&
        OpCodeEmitOneOf(Anchor, NextResolutionQuestion, MainFormStateId,
                        __builtin_offsetof(MainFormState, NextResolutionIndex),
                        kStringNextResolutionPrompt, kStringNextResolutionHelp, 0,
                        EFI_IFR_NUMERIC_SIZE_4, Options) != nullptr) {
      Status = HiiFormInsertAfterLabel(HiiHandle, &PlatformSettingsGuid, SettingsFormId, Anchor);
    }
  }
  if (Options != nullptr) {
    OpCodeHandleFree(Options);
  }
  if (Anchor != nullptr) {
    OpCodeHandleFree(Anchor);
  }
  return Status;
}

void EFIAPI OnGraphicsOutputInstalled(EFI_EVENT Event, void *Context) {
  ASSERT (Event == mGopEvent);
  for (;;) {
    GopModeCount = 0;
    mGopModes = nullptr;
    // The next instance since the registration that was not returned before; none left
    // keeps the event open for the next installation.
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, GopRegistration,
                                            reinterpret_cast<void **>(&Gop));
    if (EFI_ERROR(Status)) {
      return;
    }
    if (EFI_ERROR(CollectGopModes(Gop))) {
      continue;
    }
    if (EFI_ERROR(InsertResolutionQuestion(SettingsHiiHandle, mGopModes, GopModeCount))) {
      PoolFree(mGopModes);
      continue;
    }
    // Closing the event also ends the registration: the list never changes again.
    Status = gBS->CloseEvent(mGopEvent);
    ASSERT_EFI_ERROR (Status);
    mGopEvent = nullptr;
    GopRegistration = nullptr;
    return;
  }
}
