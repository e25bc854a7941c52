// The DXE phase for cfgpanel: the host build's DXE double (Host/DxeCore, freestanding) as
// the DXE core, a graphics output protocol with a few modes, the setup screen as the user's
// browser, and two boots in one run that share the non-volatile variable store.
#include "Console.h"
#include "Images.h"
#include "Memory.h"
#include "Scenario.h"
#include "SetupScreen.h"

#include <Host/DxeCore/DxeCore.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>

// Placement form of new: the DXE double's objects are built in storage of the core.
inline void *operator new(decltype(sizeof(0)), void *Place) noexcept { return Place; }

namespace keru::platform {
namespace {

constexpr UINTN kDxeHeap = 0x03000000;
constexpr UINTN kDxeHeapSize = 0x01000000;
constexpr UINTN kConsoleWidthToken = 34;
constexpr UINTN kConsoleHeightToken = 35;
constexpr UINT32 kDefaultWidth = 800;
constexpr UINT32 kDefaultHeight = 600;
constexpr EFI_QUESTION_ID kCurrentResolution = 1;
constexpr EFI_QUESTION_ID kNextResolution = 2;
constexpr EFI_QUESTION_ID kCommitExit = 3;
constexpr EFI_QUESTION_ID kDiscardExit = 4;

constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";

constexpr dxe::GopModeSize kModes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}};

// The variable store lives through both boots, as flash does across a reset.
constinit dxe::VariableStore mVariables;
alignas(16) constinit UINT8 mCoreStorage[sizeof(dxe::DxeCore)] = {};
alignas(16) constinit UINT8 mGopStorage[sizeof(dxe::GopDouble)] = {};
constinit SetupScreen mScreen;

struct Boot {
  dxe::DxeCore *Core;
  dxe::GopDouble *Gop;
  EFI_HANDLE Image;
  EFI_HANDLE GopHandle;
};

void InstallGop(Boot &Machine) {
  Machine.GopHandle = nullptr;
  EFI_STATUS Status = Machine.Core->InstallProtocol(&Machine.GopHandle, gEfiGraphicsOutputProtocolGuid,
                                                    Machine.Gop->Protocol());
  Expect(Status == EFI_SUCCESS, "the video driver installed a graphics output protocol with %u modes",
         (UINT32)(sizeof(kModes) / sizeof(kModes[0])));
}

Boot PowerOn(UINT32 Number, bool GopFirst) {
  Log("boot %u: DXE core up, PCD tokens 34/35 at their defaults %u x %u%s\n", Number,
      kDefaultWidth, kDefaultHeight,
      GopFirst ? ", a graphics output protocol already installed" : "");
  Boot Machine{};
  Machine.Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, mVariables);
  Machine.Core->DefinePcd(kConsoleWidthToken, kDefaultWidth);
  Machine.Core->DefinePcd(kConsoleHeightToken, kDefaultHeight);
  Machine.Gop = new (mGopStorage) dxe::GopDouble();
  Machine.Gop->SetModes(kModes, sizeof(kModes) / sizeof(kModes[0]));
  if (GopFirst) {
    InstallGop(Machine);
  }
  // A fresh copy of the image each boot: its module data starts from the file again.
  const ImageRecord &Record = LoadStagedImage(kCfgpanel);
  Machine.Image = Machine.Core->LoadImage();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Machine.Core->LoadedImage(Machine.Image);
  if (Machine.Image == nullptr || Loaded == nullptr) {
    Fatal("the DXE core has no room for an image handle");
  }
  Loaded->ImageBase = (void *)Record.Image.Base;
  Loaded->ImageSize = Record.Image.Size;
  Marker("cfgpanel entry (boot %u)", Number);
  EFI_STATUS Status = CallImage("cfgpanel DriverEntry", (const void *)Record.Image.Entry,
                                (UINT64)Machine.Image, (UINT64)Machine.Core->SystemTable());
  Marker("cfgpanel returned 0x%llX", Status);
  Expect(Status == EFI_SUCCESS, "DriverEntry returned EFI_SUCCESS (0x%llX)", Status);
  Expect(Machine.Core->HasProtocol(Machine.Image, gEfiHiiConfigAccessProtocolGuid) &&
             Machine.Core->HasProtocol(Machine.Image, gEfiDevicePathProtocolGuid),
         "configuration access and device path installed on the image handle");
  Expect(Machine.Core->PackageListCount() == 1, "one package list registered with the HII database");
  Expect(Loaded->Unload != nullptr && InImage(kCfgpanel, (UINT64)Loaded->Unload),
         "the loaded image protocol's Unload points into cfgpanel (%s)",
         DescribeAddress((UINT64)Loaded->Unload).Text);
  return Machine;
}

void PowerOff(Boot &Machine, const char *Caption) {
  Marker("cfgpanel unload (%s)", Caption);
  EFI_STATUS Status = Machine.Core->UnloadImage(Machine.Image);
  Expect(Status == EFI_SUCCESS, "unload returned EFI_SUCCESS (0x%llX)", Status);
  Expect(!Machine.Core->HasProtocol(Machine.Image, gEfiHiiConfigAccessProtocolGuid) &&
             Machine.Core->PackageListCount() == 0,
         "protocols uninstalled and package list removed");
  Expect(Machine.Core->OpenEvents() == 0 && Machine.Core->Registrations() == 0,
         "no event and no protocol notification left");
  char Live[160];
  Machine.Core->DescribeLivePool(Live, sizeof(Live));
  Expect(Machine.Core->LivePoolBuffers() == 0, "every pool buffer of the driver freed%s%s",
         Machine.Core->LivePoolBuffers() == 0 ? "" : "; live: ", Live);
  Expect(Machine.Core->PoolFaults() == 0 && Machine.Core->PoolIntact(),
         "no pool buffer overrun, freed twice or freed by the wrong owner");
  Machine.Gop->~GopDouble();
  Machine.Core->~DxeCore();
}

void ShowPcds(const Boot &Machine, UINT32 Number) {
  UINT32 Width = 0;
  UINT32 Height = 0;
  Machine.Core->PcdValue(kConsoleWidthToken, &Width);
  Machine.Core->PcdValue(kConsoleHeightToken, &Height);
  Log("boot %u: platform settings: token 34 (console width) = %u, token 35 (console height) = %u"
      " (%u and %u sets)\n",
      Number, Width, Height, (UINT32)Machine.Core->PcdSetCount(kConsoleWidthToken),
      (UINT32)Machine.Core->PcdSetCount(kConsoleHeightToken));
}

bool StoredConfig(UINT32 *Width, UINT32 *Height, UINT32 *Attributes, UINTN *Size) {
  const dxe::VariableRecord *Record = mVariables.Find(kPlatformConfigName, kPlatformSettingsGuid);
  if (Record == nullptr) {
    return false;
  }
  *Size = Record->DataSize;
  *Attributes = Record->Attributes;
  *Width = Record->DataSize >= 4 ? ReadAt<UINT32>((UINTN)Record->Data) : 0;
  *Height = Record->DataSize >= 8 ? ReadAt<UINT32>((UINTN)Record->Data + 4) : 0;
  return true;
}

void SettingsScenario() {
  // Boot 1: no stored preference; the video driver comes after cfgpanel.
  Boot First = PowerOn(1, false);
  Expect(First.Core->PcdSetCount(kConsoleWidthToken) == 0 &&
             First.Core->PcdSetCount(kConsoleHeightToken) == 0,
         "no PlatformConfig variable: tokens 34 and 35 not written");
  Expect(mScreen.Open(First.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the setup browser opens \"KERU Settings\" before any graphics output protocol");
  Expect(mScreen.Find(kNextResolution) == nullptr,
         "no resolution question until a graphics output protocol appears");
  InstallGop(First);
  Expect(mScreen.Open(First.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens the form again");
  char Text[64];
  mScreen.ValueText(kCurrentResolution, Text, sizeof(Text));
  Expect(SameBytes(Text, "Unset", 6), "the stored resolution reads \"Unset\" (\"%s\")", Text);
  Expect(mScreen.OptionCount(kNextResolution) == 4 && mScreen.Value(kNextResolution) == 0,
         "one option per mode, index 0 chosen");
  mScreen.Render("boot 1, as opened");
  Log("boot 1: the user picks 1024x768 and \"Commit Changes and Exit\"\n");
  Expect(mScreen.Choose(kNextResolution, "1024x768") == EFI_SUCCESS, "option 1024x768 chosen");
  mScreen.Render("boot 1, 1024x768 chosen");
  EFI_STATUS Status = mScreen.Activate(kCommitExit);
  Expect(Status == EFI_SUCCESS && mScreen.LastActionRequest == EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT &&
             mScreen.Submits == 1 && !mScreen.IsOpen(),
         "Callback asked for submit and exit; RouteConfig took the form (0x%llX)", Status);
  UINT32 Width = 0, Height = 0, Attributes = 0;
  UINTN Size = 0;
  const bool Stored = StoredConfig(&Width, &Height, &Attributes, &Size);
  Expect(Stored && Size == 8 && Width == 1024 && Height == 768 && Attributes == 7,
         "variable PlatformConfig: 8 bytes 00 04 00 00 00 03 00 00, attributes 7 (%u x %u, %u bytes, "
         "attributes %u)",
         Width, Height, (UINT32)Size, Attributes);
  ShowPcds(First, 1);
  PowerOff(First, "boot 1");

  // Boot 2: the same variable store; the video driver is already there.
  Log("reset: the variable store keeps its non-volatile variables\n");
  Boot Second = PowerOn(2, true);
  ShowPcds(Second, 2);
  UINT32 PcdWidth = 0, PcdHeight = 0;
  Second.Core->PcdValue(kConsoleWidthToken, &PcdWidth);
  Second.Core->PcdValue(kConsoleHeightToken, &PcdHeight);
  Expect(PcdWidth == 1024 && PcdHeight == 768, "tokens 34 and 35 hold the choice: %u x %u",
         PcdWidth, PcdHeight);
  Expect(Second.Core->PcdSetSequence(kConsoleHeightToken) <
             Second.Core->InstallSequence(Second.Image, gEfiHiiConfigAccessProtocolGuid),
         "both set before the driver published its protocols");
  Expect(mScreen.Open(Second.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens the form at boot 2");
  mScreen.ValueText(kCurrentResolution, Text, sizeof(Text));
  Expect(SameBytes(Text, "1024x768", 9) && mScreen.Value(kNextResolution) == 2,
         "the form shows the stored 1024x768 and its mode index 2 (\"%s\", %llu)", Text,
         mScreen.Value(kNextResolution));
  mScreen.Render("boot 2, as opened");
  const UINTN WritesBefore = mVariables.Writes();
  Expect(mScreen.Choose(kNextResolution, "640x480") == EFI_SUCCESS &&
             mScreen.Activate(kDiscardExit) == EFI_SUCCESS &&
             mScreen.LastActionRequest == EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT,
         "a change left with \"Discard Changes and Exit\"");
  Expect(mVariables.Writes() == WritesBefore, "discarding writes no variable");
  PowerOff(Second, "boot 2");
}

}  // namespace

const Scenario kDxeScenarios[] = {
    {"dxe-settings",
     "cfgpanel under a DXE core across two boots: the settings form, a choice committed, "
     "the platform settings at the next boot",
     SettingsScenario},
};
const UINTN kDxeScenarioCount = sizeof(kDxeScenarios) / sizeof(kDxeScenarios[0]);

}  // namespace keru::platform
