// The settings form's run-time work on the DXE double, for 4, 32 and 128 graphics modes:
//   - HiiFormInsertAfterLabel with the resolution question (a one-of with one option per
//     mode) as cfgpanel builds it;
//   - the whole OnGraphicsOutputInstalled: mode list, one string per mode in every language,
//     the question, the splice, closing the event.
// Both change the form they work on, so every call starts from the package list as the driver
// entry left it (restored outside the counts and times).
#include <Bench/Support/Bench.h>

#include <Host/DxeCore/DxeCore.h>
#include <Host/Machine/SimMachine.h>
#include <Host/Testing/CfgpanelData.h>
#include <KeruPkg/cfgpanel/Platform.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace keru::bench {
namespace {

constexpr const char *kSection =
    "Host build: settings form (DXE double): HII splice and graphics notification";
constexpr UINT32 kModeCounts[] = {4, 32, 128};

[[noreturn]] void Stop(const char *What) {
  std::fprintf(stderr, "settings bench: %s\n", What);
  std::abort();
}

// A video driver with Count modes, 640x480 upwards; QueryMode hands out pool records that the
// caller frees, as the UEFI interface says.
struct GraphicsOutput {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Current{};

  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                     UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= This->Mode->MaxMode) {
      return EFI_INVALID_PARAMETER;
    }
    void *Record = nullptr;
    EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData,
                                          sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    auto *Mode = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Record);
    *Mode = {};
    Mode->HorizontalResolution = 640 + 16 * ModeNumber;
    Mode->VerticalResolution = 480 + 8 * ModeNumber;
    Mode->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    Mode->PixelsPerScanLine = Mode->HorizontalResolution;
    *SizeOfInfo = sizeof(*Mode);
    *Info = Mode;
    return EFI_SUCCESS;
  }

  explicit GraphicsOutput(UINT32 Count) {
    Protocol.QueryMode = QueryMode;
    Protocol.Mode = &Mode;
    Mode.MaxMode = Count;
    Mode.Info = &Current;
    Mode.SizeOfInfo = sizeof(Current);
  }
};

// One boot of the DXE double with cfgpanel started, as the DXE dispatcher would.
struct Boot {
  std::vector<UINT8> Region = std::vector<UINT8>(32 * 1024 * 1024);
  dxe::VariableStore Variables;
  std::unique_ptr<dxe::DxeCore> Core;
  std::unique_ptr<GraphicsOutput> Graphics;
  EFI_HANDLE ImageHandle = nullptr;
  std::vector<UINT8> StartingList;  // the package list as the entry left it
  void *Anchor = nullptr;           // the label and the question, for the splice rows
  EFI_STATUS LastStatus = EFI_SUCCESS;
};
std::unique_ptr<Boot> Current;

// Library and driver data of a freshly loaded image.

std::vector<UINT8> ExportSettings() {
  UINTN Size = 0;
  if (gHiiDatabase->ExportPackageLists(gHiiDatabase, SettingsHiiHandle, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    Stop("the settings package list cannot be exported");
  }
  std::vector<UINT8> List(Size);
  if (EFI_ERROR(gHiiDatabase->ExportPackageLists(
          gHiiDatabase, SettingsHiiHandle, &Size,
          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
    Stop("the settings package list cannot be exported");
  }
  return List;
}

void StartDriver() {
  if (Current != nullptr && Current->Anchor != nullptr) {
    OpCodeHandleFree(Current->Anchor);
  }
  Current.reset();
  dxe::ForgetLibraryData();
  keru::test::ForgetCfgpanelData();
  sim::TheMachine().Reset();
  Current = std::make_unique<Boot>();
  Current->Core = std::make_unique<dxe::DxeCore>(Current->Region.data(), Current->Region.size(),
                                                 Current->Variables);
  Current->Core->DefinePcd(ConsoleWidthToken, 0);
  Current->Core->DefinePcd(ConsoleHeightToken, 0);
  Current->ImageHandle = Current->Core->LoadImage();
  if (EFI_ERROR(Current->Core->StartImage(Current->ImageHandle, DriverEntry))) {
    Stop("cfgpanel did not start");
  }
  Current->StartingList = ExportSettings();
}

void RestoreForm() {
  if (EFI_ERROR(gHiiDatabase->UpdatePackageList(
          gHiiDatabase, SettingsHiiHandle,
          reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Current->StartingList.data())))) {
    Stop("the package list cannot be restored");
  }
}

// ---- HiiFormInsertAfterLabel ----------------------------------------------------------------

void PrepareSplice(UINT32 Count) {
  StartDriver();
  std::vector<ResolutionPair> Modes(Count);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    Modes[Index] = {640 + 16 * Index, 480 + 8 * Index};
  }
  void *Options = OpCodeHandleNew();
  Current->Anchor = OpCodeHandleNew();
  if (Options == nullptr || Current->Anchor == nullptr ||
      OpCodeEmitLabel(Current->Anchor, ResolutionLabel) == nullptr ||
      EFI_ERROR(BuildResolutionOptions(SettingsHiiHandle, Options, Count, Modes.data())) ||
      OpCodeEmitOneOf(Current->Anchor, NextResolutionQuestion, MainFormStateId,
                      __builtin_offsetof(MainFormState, NextResolutionIndex),
                      kStringNextResolutionPrompt, kStringNextResolutionHelp, 0,
                      EFI_IFR_NUMERIC_SIZE_4, Options) == nullptr) {
    Stop("the resolution question cannot be built");
  }
  OpCodeHandleFree(Options);
  // The strings of the options are part of the starting point.
  Current->StartingList = ExportSettings();
}

void Splice() {
  Current->LastStatus = HiiFormInsertAfterLabel(SettingsHiiHandle, &PlatformSettingsGuid,
                                                SettingsFormId, Current->Anchor);
}

std::string CheckSpliced() {
  if (Current->LastStatus != EFI_SUCCESS) {
    return "HiiFormInsertAfterLabel failed";
  }
  if (ExportSettings().size() <= Current->StartingList.size()) {
    return "the form did not grow";
  }
  return "";
}

// ---- OnGraphicsOutputInstalled ---------------------------------------------------------------

void PrepareNotification(UINT32 Count) {
  StartDriver();
  Current->Graphics = std::make_unique<GraphicsOutput>(Count);
  // Installing the protocol runs the notification once; every measured call then starts over.
  if (EFI_ERROR(Current->Core->InstallProtocol(
          &Current->ImageHandle, gEfiGraphicsOutputProtocolGuid, &Current->Graphics->Protocol))) {
    Stop("the graphics output protocol cannot be installed");
  }
}

// The driver's state right after its entry: no mode list, an open event with a fresh
// registration (which returns the installed protocol), the form without the question.
void RearmNotification() {
  RestoreForm();
  if (mGopModes != nullptr) {
    PoolFree(mGopModes);
  }
  mGopModes = nullptr;
  GopModeCount = 0;
  if (mGopEvent != nullptr) {
    gBS->CloseEvent(mGopEvent);
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputInstalled,
                                 nullptr, &mGopEvent)) ||
      EFI_ERROR(gBS->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, mGopEvent,
                                            &GopRegistration))) {
    Stop("the notification cannot be set up again");
  }
}

void Notify() {
  OnGraphicsOutputInstalled(mGopEvent, nullptr);
}

std::string CheckNotified() {
  if (mGopEvent != nullptr || mGopModes == nullptr ||
      GopModeCount != Current->Graphics->Mode.MaxMode) {
    return "the notification did not complete the form";
  }
  return "";
}

std::string ModesText(UINT32 Count) {
  return std::to_string(Count) + " modes";
}

const bool Registered = [] {
  for (UINT32 Count : kModeCounts) {
    AddRow({.Section = kSection,
            .Name = "HiiFormInsertAfterLabel, " + ModesText(Count),
            .Keru = Splice,
            .Check = CheckSpliced,
            .Setup = [Count] { PrepareSplice(Count); },
            .Reset = RestoreForm});
  }
  for (UINT32 Count : kModeCounts) {
    AddRow({.Section = kSection,
            .Name = "OnGraphicsOutputInstalled, " + ModesText(Count),
            .Keru = Notify,
            .Check = CheckNotified,
            .Setup = [Count] { PrepareNotification(Count); },
            .Reset = RearmNotification});
  }
  return true;
}();

}  // namespace
}  // namespace keru::bench
