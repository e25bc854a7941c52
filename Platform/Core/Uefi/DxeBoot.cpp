// The machine of the settings scenarios (DxeBoot.h): boots, display checks, keys.
#include "Uefi/DxeBoot.h"

#include "Flash/BootVariables.h"
#include "Images/Images.h"
#include "Machine/Console.h"
#include "Machine/Memory.h"
#include "Scenarios/Scenario.h"
#include "Video/BochsVbe.h"
#include "Video/Screenshot.h"

#include <FontGlyphs.h>

#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>

// Placement form of new: the DXE double's objects are built in storage of the core.
inline void *operator new(decltype(sizeof(0)), void *Place) noexcept {
  return Place;
}

namespace keru::platform::dxeboot {

constinit dxe::VariableStore mVariables;
constinit VideoDriver mVideo;
constinit SetupScreen mScreen;

namespace {

constexpr UINTN kDxeHeap = 0x03000000;
constexpr UINTN kDxeHeapSize = 0x01000000;
constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";

alignas(16) constinit UINT8 mCoreStorage[sizeof(dxe::DxeCore)] = {};
// The variables flash becomes the store's device at the run's first boot.
constinit bool mFlashAttached = false;

// The video driver of this boot: the display found and set to mode 0, its modes listed.
void StartVideo(Boot &Machine, UINT32 Number) {
  const char *Why = "";
  EFI_STATUS Status = mVideo.Start(Machine.Core->BootServices(), &Why);
  if (EFI_ERROR(Status)) {
    Fatal("boot %u: the video driver did not start (0x%llX): %s", Number, Status, Why);
  }
  const BochsDisplay &Display = mVideo.Display();
  char Modes[80];
  UINTN Used = 0;
  for (UINT32 Mode = 0; Mode < mVideo.ModeCount(); Mode++) {
    Used += FormatInto(Modes + Used, sizeof(Modes) - Used, " %ux%u", mVideo.ModeAt(Mode).Width,
                       mVideo.ModeAt(Mode).Height);
  }
  Expect(mVideo.ModeCount() == kMaxVideoModes,
         "boot %u: standard VGA at PCI 00:%02X.0, Bochs VBE 0x%X, %u MiB of video memory, "
         "framebuffer (BAR0) at 0x%llX; modes%s",
         Number, Display.Device, Display.VbeId, Display.VideoMemory >> 20, Display.FrameBuffer,
         Modes);
}

const char *ModeName(SetupMode Mode) {
  switch (Mode) {
    case SetupMode::Form:
      return "form";
    case SetupMode::List:
      return "list open";
    case SetupMode::Confirm:
      return "unsaved changes question";
    default:
      return "form left";
  }
}

// The browser's state in one line, as the serial log shows it after every key.
void DescribeView(const SetupSession &Session, char *Text, UINTN Size) {
  const SetupView &View = Session.View();
  char Prompt[96] = "";
  if (const ScreenQuestion *Question = mScreen.StatementAt(View.Cursor)) {
    mScreen.StringText(Question->Prompt, Prompt, sizeof(Prompt));
  }
  UINTN Used = FormatInto(Text, Size, "%s, cursor on \"%s\"", ModeName(View.Mode), Prompt);
  if (View.Mode == SetupMode::List) {
    const ScreenQuestion *Question = mScreen.StatementAt(View.Cursor);
    char Option[32] = "";
    mScreen.StringText(Question->Options[View.ListCursor].Text, Option, sizeof(Option));
    Used += FormatInto(Text + Used, Size - Used, ", option %s", Option);
  } else if (View.Mode == SetupMode::Confirm) {
    Used +=
        FormatInto(Text + Used, Size - Used, ", choice \"%s\"", kConfirmTexts[View.ConfirmCursor]);
  }
  if (View.Notice[0] != '\0') {
    FormatInto(Text + Used, Size - Used, " (%s)", View.Notice);
  }
}

UINT32 PixelAt(UINT32 X, UINT32 Y) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &Mode = *mVideo.Protocol()->Mode;
  return ((const UINT32 *)Mode.FrameBufferBase)[Y * Mode.Info->HorizontalResolution + X] & 0xFFFFFF;
}

UINT32 Packed(Pixel Color) {
  return (UINT32)Color.Blue | (UINT32)Color.Green << 8 | (UINT32)Color.Red << 16;
}

}  // namespace

void InstallGop(Boot &Machine) {
  Machine.GopHandle = nullptr;
  EFI_STATUS Status = Machine.Core->InstallProtocol(
      &Machine.GopHandle, gEfiGraphicsOutputProtocolGuid, mVideo.Protocol());
  Expect(Status == EFI_SUCCESS, "the video driver installed its graphics output protocol");
}

void CheckDisplay(const char *What, Pixel Corner, Pixel Middle) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &Mode = *mVideo.Protocol()->Mode;
  const UINT32 Width = Mode.Info->HorizontalResolution;
  const UINT32 Height = Mode.Info->VerticalResolution;
  const BochsMode Device = BochsDisplayCurrentMode();
  Expect(Device.Enabled && Device.LinearFrameBuffer && Device.Width == Width &&
             Device.Height == Height && Device.Bpp == 32,
         "%s: the display runs %ux%u at %u bits per pixel (VBE registers; mode %u says %ux%u)",
         What, Device.Width, Device.Height, Device.Bpp, Mode.Mode, Width, Height);
  const auto *Pixels = (const UINT32 *)Mode.FrameBufferBase;
  auto Packed = [](Pixel Color) {
    return (UINT32)Color.Blue | (UINT32)Color.Green << 8 | (UINT32)Color.Red << 16;
  };
  const UINT32 AtCorner = Pixels[0] & 0xFFFFFF;
  const UINT32 AtMiddle = Pixels[(Height / 2) * Width + Width / 2] & 0xFFFFFF;
  Expect(AtCorner == Packed(Corner) && AtMiddle == Packed(Middle),
         "%s: the framebuffer holds the drawing (corner 0x%06X, middle 0x%06X)", What, AtCorner,
         AtMiddle);
}

void ConnectConsole(Boot &Machine, GraphicsConsole &Console, UINT32 Number) {
  EFI_STATUS Status = Console.Connect(Machine.Core->BootServices(), mVideo.Protocol());
  const ConsoleMode &Mode = Console.Mode();
  Expect(
      Status == EFI_SUCCESS && Mode.Matched,
      "boot %u: the graphics console takes %ux%u from tokens 34 and 35 and sets mode %u (0x%llX)",
      Number, Mode.WantedWidth, Mode.WantedHeight, Mode.Mode, Status);
  Console.Heading("KERU test platform - graphics console, boot %u", Number);
  if (Mode.Matched) {
    Console.Line(
        "Resolution %ux%u, taken from the platform video settings: PCD token 34 "
        "(width) and 35 (height)",
        Mode.Width, Mode.Height);
  } else {
    Console.Line(
        "PCD tokens 34 and 35 ask for %ux%u, which the display does not offer; "
        "staying at %ux%u",
        Mode.WantedWidth, Mode.WantedHeight, Mode.Width, Mode.Height);
  }
  Console.Line("");
  char Modes[80];
  UINTN Used = 0;
  for (UINT32 Index = 0; Index < mVideo.ModeCount(); Index++) {
    const VideoMode Each = mVideo.ModeAt(Index);
    Used += FormatInto(Modes + Used, sizeof(Modes) - Used,
                       Index == Mode.Mode ? " [%ux%u]" : " %ux%u", Each.Width, Each.Height);
  }
  Console.Line("Graphics output mode %u of %u:%s", Mode.Mode, mVideo.ModeCount(), Modes);
  const BochsDisplay &Display = mVideo.Display();
  Console.Line("Display: standard VGA at PCI 00:%02X.0 (Bochs VBE 0x%X), framebuffer at 0x%llX",
               Display.Device, Display.VbeId, Display.FrameBuffer);
  Console.Line("Font: %s, %ux%u pixels, %u columns x %u rows", font::kSourceName, font::kWidth,
               font::kHeight, Mode.Width / font::kWidth, Mode.Height / font::kHeight);
  Expect(Console.DrawStatus() == EFI_SUCCESS, "boot %u: the console wrote its lines (0x%llX)",
         Number, Console.DrawStatus());
}

void Screenshot(UINT32 Number, const char *Name) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info = *mVideo.Protocol()->Mode->Info;
  if (Run().Screenshots) {
    Expect(OfferScreenshot(Number, Name, Info.HorizontalResolution, Info.VerticalResolution),
           "the harness took picture %u (%s, %ux%u)", Number, Name, Info.HorizontalResolution,
           Info.VerticalResolution);
  }
}

Boot PowerOn(UINT32 Number, bool GopFirst) {
  Log("boot %u: DXE core up, PCD tokens 34/35 at their defaults %u x %u%s\n", Number, kDefaultWidth,
      kDefaultHeight, GopFirst ? ", a graphics output protocol already installed" : "");
  Boot Machine{};
  if (!mFlashAttached) {
    AttachFlashToDxe(mVariables);
    mFlashAttached = true;
  }
  Machine.Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, mVariables);
  ReportHolding(mVariables.NonVolatile());
  Machine.Core->DefinePcd(kConsoleWidthToken, kDefaultWidth);
  Machine.Core->DefinePcd(kConsoleHeightToken, kDefaultHeight);
  StartVideo(Machine, Number);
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
  Expect(Machine.Core->PackageListCount() == 1,
         "one package list registered with the HII database");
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
  Machine.Core->~DxeCore();
}

void Press(SetupSession &Session, const char *Name, SetupKey Wanted) {
  Log("KEY %s\n", Name);
  KeyPress Got{};
  if (!Session.NextKey(kKeySeconds, &Got)) {
    Fatal("the harness did not press %s within %u s", Name, kKeySeconds);
  }
  Session.Show();
  char State[160];
  DescribeView(Session, State, sizeof(State));
  Log("key %s: %s\n", SetupKeyName(Got.Key), State);
  Expect(Got.Key == Wanted && !Got.Repeat, "the browser read %s from the keyboard (%s)",
         SetupKeyName(Wanted), SetupKeyName(Got.Key));
}

SetupScreen::Highlight CheckHighlight(const char *What, SetupScreen::Highlight Before) {
  const SetupScreen::Highlight Now = mScreen.LastHighlight();
  auto Middle = [](SetupScreen::Highlight Bar) {
    return PixelAt(Bar.Column * TextCanvas::CellWidth() + TextCanvas::CellWidth() / 2,
                   Bar.Row * TextCanvas::CellHeight() + TextCanvas::CellHeight() / 2);
  };
  const bool Moved = Before.Cells == 0 || Before.Row != Now.Row || Before.Column != Now.Column;
  Expect(Now.Cells != 0 && Middle(Now) == Packed(kSetupFocusColor) &&
             (!Moved || Before.Cells == 0 || Middle(Before) != Packed(kSetupFocusColor)),
         "%s: the display lights row %u from column %u (0x%06X)%s", What, Now.Row, Now.Column,
         Now.Cells != 0 ? Middle(Now) : 0,
         Moved && Before.Cells != 0 ? ", the old bar is dark" : "");
  return Now;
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

}  // namespace keru::platform::dxeboot
