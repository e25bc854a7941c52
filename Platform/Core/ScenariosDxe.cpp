// The DXE phase for cfgpanel: the host build's DXE double (Host/DxeCore, freestanding) as
// the DXE core, the video driver on the emulated standard VGA, the setup screen as the
// user's browser (on the serial log and on the display), the graphics console that takes
// its resolution from the platform video settings, and two boots in one run that share the
// non-volatile variable store.
#include "BochsVbe.h"
#include "Console.h"
#include "GraphicsConsole.h"
#include "Images.h"
#include "Memory.h"
#include "Scenario.h"
#include "Screenshot.h"
#include "SetupScreen.h"
#include "SetupSession.h"
#include "VideoDriver.h"

#include <FontGlyphs.h>

#include <Host/DxeCore/DxeCore.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>

// Placement form of new: the DXE double's objects are built in storage of the core.
inline void *operator new(decltype(sizeof(0)), void *Place) noexcept {
  return Place;
}

namespace keru::platform {
namespace {

constexpr UINTN kDxeHeap = 0x03000000;
constexpr UINTN kDxeHeapSize = 0x01000000;
constexpr UINT32 kDefaultWidth = 800;
constexpr UINT32 kDefaultHeight = 600;
constexpr EFI_QUESTION_ID kCurrentResolution = 1;
constexpr EFI_QUESTION_ID kNextResolution = 2;
// Places of the statements in the form once the resolution question is in.
constexpr UINTN kCurrentStatement = 0;
constexpr UINTN kNextStatement = 1;
constexpr UINTN kCommitStatement = 2;
// The harness answers a key request within a second or two; the limit covers a loaded machine.
constexpr UINT32 kKeySeconds = 20;

constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr CHAR16 kPlatformConfigName[] = u"PlatformConfig";

// The variable store lives through both boots, as flash does across a reset.
constinit dxe::VariableStore mVariables;
alignas(16) constinit UINT8 mCoreStorage[sizeof(dxe::DxeCore)] = {};
constinit VideoDriver mVideo;
constinit SetupScreen mScreen;

struct Boot {
  dxe::DxeCore *Core;
  EFI_HANDLE Image;
  EFI_HANDLE GopHandle;
};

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

void InstallGop(Boot &Machine) {
  Machine.GopHandle = nullptr;
  EFI_STATUS Status = Machine.Core->InstallProtocol(
      &Machine.GopHandle, gEfiGraphicsOutputProtocolGuid, mVideo.Protocol());
  Expect(Status == EFI_SUCCESS, "the video driver installed its graphics output protocol");
}

// What the emulator shows is what the protocol says: the VBE registers hold the mode and the
// framebuffer holds what was drawn (Corner and Middle: the expected pixels at (0, 0) and in
// the middle of the screen).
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

// The platform connects its graphics console once the drivers of the boot have run.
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
  Machine.Core = new (mCoreStorage) dxe::DxeCore((void *)kDxeHeap, kDxeHeapSize, mVariables);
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

const char *ModeName(SetupMode Mode) {
  switch (Mode) {
    case SetupMode::Form: return "form";
    case SetupMode::List: return "list open";
    case SetupMode::Confirm: return "unsaved changes question";
    default: return "form left";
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
    Used += FormatInto(Text + Used, Size - Used, ", choice \"%s\"",
                       kConfirmTexts[View.ConfirmCursor]);
  }
  if (View.Notice[0] != '\0') {
    FormatInto(Text + Used, Size - Used, " (%s)", View.Notice);
  }
}

// One key pressed by the harness on the emulated keyboard: the core names the key on the
// serial log ("KEY <name>", a key name of the emulator's monitor), the harness sends it with
// the monitor's sendkey, and the browser reads it from the 8042 like any other key.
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

UINT32 PixelAt(UINT32 X, UINT32 Y) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &Mode = *mVideo.Protocol()->Mode;
  return ((const UINT32 *)Mode.FrameBufferBase)[Y * Mode.Info->HorizontalResolution + X] &
         0xFFFFFF;
}

UINT32 Packed(Pixel Color) {
  return (UINT32)Color.Blue | (UINT32)Color.Green << 8 | (UINT32)Color.Red << 16;
}

// The highlight on the display follows the cursor: the bar that the last drawing lit shows
// the focus colour in the framebuffer, and the bar lit before (Before) no longer does.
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
         Now.Cells != 0 ? Middle(Now) : 0, Moved && Before.Cells != 0 ? ", the old bar is dark" : "");
  return Now;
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
  GraphicsConsole Console;
  ConnectConsole(First, Console, 1);
  Expect(mScreen.Open(First.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens the form again");
  char Text[64];
  mScreen.ValueText(kCurrentResolution, Text, sizeof(Text));
  Expect(SameBytes(Text, "Unset", 6), "the stored resolution reads \"Unset\" (\"%s\")", Text);
  Expect(mScreen.OptionCount(kNextResolution) == mVideo.ModeCount() &&
             mScreen.Value(kNextResolution) == 0,
         "one option per mode, index 0 chosen");
  // The person's keys: Down to the resolution, Enter opens its list, Down twice to
  // 1024x768, Enter takes it, Down to "Commit Changes and Exit", Enter.
  SetupSession Session(mScreen, mVideo.Protocol());
  Session.Begin();
  mScreen.Render("boot 1, as opened", Session.View());
  Expect(Session.PaintStatus() == EFI_SUCCESS && Session.View().Mode == SetupMode::Form &&
             Session.View().Cursor == kCurrentStatement,
         "the setup screen drew the form, the cursor on its first statement (0x%llX)",
         Session.PaintStatus());
  CheckDisplay("boot 1, the form", kSetupBarColor, kSetupBodyColor);
  SetupScreen::Highlight Bar = CheckHighlight("boot 1, as opened", {});
  Log("boot 1: the user picks 1024x768 and \"Commit Changes and Exit\"\n");
  Press(Session, "down", SetupKey::Down);
  Expect(Session.View().Cursor == kNextStatement && Session.View().Mode == SetupMode::Form,
         "Down: the cursor on \"Change Preferred Resolution for Next Boot\"");
  Bar = CheckHighlight("Down", Bar);
  Press(Session, "ret", SetupKey::Enter);
  Expect(Session.View().Mode == SetupMode::List && Session.View().ListCursor == 0,
         "Enter: the list of resolutions opens on the current choice 640x480");
  Bar = CheckHighlight("Enter", Bar);
  Press(Session, "down", SetupKey::Down);
  Press(Session, "down", SetupKey::Down);
  Expect(Session.View().Mode == SetupMode::List && Session.View().ListCursor == 2 &&
             mScreen.Value(kNextResolution) == 0,
         "Down, Down: 1024x768 highlighted, the value still 640x480");
  Bar = CheckHighlight("Down, Down", Bar);
  Press(Session, "ret", SetupKey::Enter);
  Expect(Session.View().Mode == SetupMode::Form && mScreen.Value(kNextResolution) == 2 &&
             mScreen.Modified() && mScreen.Submits == 0,
         "Enter: 1024x768 taken into the browser's copy, nothing submitted yet");
  Press(Session, "down", SetupKey::Down);
  Expect(Session.View().Cursor == kCommitStatement, "Down: the cursor on \"Commit Changes and Exit\"");
  CheckHighlight("Down", Bar);
  mScreen.Render("boot 1, 1024x768 chosen", Session.View());
  Expect(Session.PaintStatus() == EFI_SUCCESS,
         "the setup screen drew every change on the display (0x%llX)", Session.PaintStatus());
  Screenshot(1, "settings-form");
  Press(Session, "ret", SetupKey::Enter);
  Expect(Session.State().LastStatus == EFI_SUCCESS &&
             mScreen.LastActionRequest == EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT &&
             mScreen.Submits == 1 && !mScreen.IsOpen() && Session.View().Mode == SetupMode::Closed,
         "Enter: Callback asked for submit and exit; RouteConfig took the form (0x%llX)",
         Session.State().LastStatus);
  UINT32 Width = 0, Height = 0, Attributes = 0;
  UINTN Size = 0;
  const bool Stored = StoredConfig(&Width, &Height, &Attributes, &Size);
  Expect(
      Stored && Size == 8 && Width == 1024 && Height == 768 && Attributes == 7,
      "variable PlatformConfig: 8 bytes 00 04 00 00 00 03 00 00, attributes 7 (%u x %u, %u bytes, "
      "attributes %u)",
      Width, Height, (UINT32)Size, Attributes);
  ShowPcds(First, 1);
  PowerOff(First, "boot 1");

  // Boot 2: the same variable store; the video driver is already there.
  Log("reset: the variable store keeps its non-volatile variables\n");
  Boot Second = PowerOn(2, true);
  ShowPcds(Second, 2);
  ConnectConsole(Second, Console, 2);
  CheckDisplay("boot 2, the console", kConsoleFrame, kConsoleBackground);
  Screenshot(2, "console");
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
  // A change left with Esc and "Discard and exit": Down, Enter, Up, Up (640x480), Enter,
  // Esc, Up, Enter.
  SetupSession Again(mScreen, mVideo.Protocol());
  Again.Begin();
  mScreen.Render("boot 2, as opened", Again.View());
  const UINTN WritesBefore = mVariables.Writes();
  const UINTN SubmitsBefore = mScreen.Submits;
  Press(Again, "down", SetupKey::Down);
  Press(Again, "ret", SetupKey::Enter);
  Expect(Again.View().Mode == SetupMode::List && Again.View().ListCursor == 2,
         "Enter: the list opens on the stored 1024x768");
  Press(Again, "up", SetupKey::Up);
  Press(Again, "up", SetupKey::Up);
  Press(Again, "ret", SetupKey::Enter);
  Expect(mScreen.Value(kNextResolution) == 0 && mScreen.Modified(),
         "Up, Up, Enter: 640x480 in the browser's copy");
  Press(Again, "esc", SetupKey::Escape);
  Expect(Again.View().Mode == SetupMode::Confirm && Again.View().ConfirmCursor == kConfirmStay &&
             mScreen.IsOpen(),
         "Esc with a change: the browser asks, \"Stay in the form\" highlighted");
  CheckDisplay("boot 2, the question", kSetupBarColor, kSetupBarColor);
  mScreen.Render("boot 2, Esc with a change", Again.View());
  Press(Again, "up", SetupKey::Up);
  Press(Again, "ret", SetupKey::Enter);
  Expect(Again.View().Mode == SetupMode::Closed && !mScreen.IsOpen() &&
             mScreen.Submits == SubmitsBefore && mScreen.Value(kNextResolution) == 2,
         "Up, Enter: \"Discard and exit\" left the form, the copy back at 1024x768");
  Expect(mVariables.Writes() == WritesBefore, "discarding writes no variable");
  Expect(StoredConfig(&Width, &Height, &Attributes, &Size) && Width == 1024 && Height == 768,
         "PlatformConfig still holds %u x %u", Width, Height);
  PowerOff(Second, "boot 2");
}

// Keys that must do no harm: typed before the form is drawn, keys the browser does not know,
// and a storm of presses at once. Nothing is stored until the person saves (F10 at the end).
void KeysScenario() {
  // The graphics output protocol is present from the start, so the first Open already offers the
  // resolution question.
  Boot Machine = PowerOn(1, true);
  GraphicsConsole Console;
  ConnectConsole(Machine, Console, 1);
  Expect(mScreen.Open(Machine.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens \"KERU Settings\"");
  const UINTN WritesBefore = mVariables.Writes();
  SetupSession Session(mScreen, mVideo.Protocol());

  // Enter, F10, Y and friends typed while the form is not on the screen yet.
  Log("KEYS 1 ret down ret f10 y esc n\n");
  // The order matters: the KEYS line asks for typing, this waits until input has arrived, the
  // pause leaves time for the rest, and only then does Begin draw the form. The keys include F10,
  // which saves, so acting on them could store something nobody saw.
  Expect(SetupSession::WaitForTyping(kKeySeconds), "the harness typed before the form is drawn");
  SetupSession::Pause(2);
  Session.Begin();
  // The count is in bytes, not keys, since one press and release sends several scan code bytes. It
  // must be above zero, or the check would pass without anything having been dropped.
  Expect(Session.DroppedBeforeDrawn() > 0 && Session.View().Mode == SetupMode::Form &&
             Session.View().Cursor == kCurrentStatement && mScreen.IsOpen() && !mScreen.Modified(),
         "%u bytes typed before the form was drawn dropped; the cursor on the first statement",
         (UINT32)Session.DroppedBeforeDrawn());
  Log("keyboard: scan code set %u\n", Session.CodeSet() == ScanCodeSet::Set1 ? 1u : 2u);
  mScreen.Render("keys, as opened", Session.View());

  // Keys that a setup screen does not use.
  Log("KEYS 1 a tab f1 f12 pgdn home kp_multiply ctrl shift_r backspace\n");
  UINTN Count = Session.Settle(2, kKeySeconds);
  // Requiring a count above zero keeps the check from passing when no key arrived at all.
  Expect(Count > 0 && Session.View().Mode == SetupMode::Form &&
             Session.View().Cursor == kCurrentStatement && !mScreen.Modified(),
         "%u unknown keys changed nothing", (UINT32)Count);

  // Hundreds of presses at once: more than the keyboard's queue holds, so some are lost.
  Log("KEYS 100 down up down f9 a\n");
  // A hundred rounds of five keys make the 500 presses. None of them is Enter, so no list can open
  // and the mode must still be Form.
  Count = Session.Settle(2, kKeySeconds);
  Session.Show();
  const SetupView &View = Session.View();
  // Lost presses make the final cursor position unpredictable, so only its range is checked, not a
  // particular statement.
  Expect(Count > 0 && View.Mode == SetupMode::Form && View.Cursor < mScreen.StatementCount() &&
             mScreen.IsOpen() && !mScreen.Modified() && Session.PaintStatus() == EFI_SUCCESS,
         "a storm of 500 presses: %u keys read, the form consistent (cursor on statement %u)",
         (UINT32)Count, (UINT32)View.Cursor);
  Expect(mVariables.Writes() == WritesBefore && mScreen.Submits == 0,
         "nothing stored by the storm");
  mScreen.Render("keys, after the storm", Session.View());

  // The form still works: to the top, 800x600, and F10.
  Log("KEYS 1 up up up up\n");
  // The cursor may stand on different statements after the storm. Surplus Up presses must stop at
  // the first statement instead of wrapping round, or the steps below would start from the wrong
  // place.
  Session.Settle(2, kKeySeconds);
  Expect(Session.View().Cursor == kCurrentStatement, "Up, Up, Up, Up: back on the first statement");
  // From the first statement: Down to the resolution, Enter opens the list at index 0, Down to
  // index 1, Enter takes 800x600.
  Press(Session, "down", SetupKey::Down);
  Press(Session, "ret", SetupKey::Enter);
  Press(Session, "down", SetupKey::Down);
  Press(Session, "ret", SetupKey::Enter);
  Expect(mScreen.Value(kNextResolution) == 1 && mVariables.Writes() == WritesBefore,
         "800x600 in the browser's copy, still nothing stored");
  // F10 saves from where the cursor stands; unlike in the settings scenario, nobody moves to the
  // commit statement first.
  Press(Session, "f10", SetupKey::F10);
  UINT32 Width = 0, Height = 0, Attributes = 0;
  UINTN Size = 0;
  Expect(Session.View().Mode == SetupMode::Closed && mScreen.Submits == 1 &&
             StoredConfig(&Width, &Height, &Attributes, &Size) && Width == 800 && Height == 600,
         "F10: RouteConfig stored %u x %u and the form is left", Width, Height);
  PowerOff(Machine, "keys");
}

// A person at the keyboard (./keru setup): the form waits for as long as it takes, then the
// platform boots on at the resolution chosen, and a key powers the machine off.
void PersonScenario() {
  Boot First = PowerOn(1, false);
  InstallGop(First);
  GraphicsConsole Console;
  ConnectConsole(First, Console, 1);
  Expect(mScreen.Open(First.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens \"KERU Settings\"");
  const UINTN WritesBefore = mVariables.Writes();
  SetupSession Session(mScreen, mVideo.Protocol());
  Session.Begin();
  Log("SETUP READY: the form waits for a person at the keyboard\n");
  Session.RunUntilClosed();
  UINT32 Width = 0, Height = 0, Attributes = 0;
  UINTN Size = 0;
  if (mVariables.Writes() != WritesBefore && StoredConfig(&Width, &Height, &Attributes, &Size)) {
    Log("setup: the form was left after %u keys; PlatformConfig now holds %ux%u\n",
        (UINT32)Session.KeysHandled(), Width, Height);
  } else {
    Log("setup: the form was left after %u keys; nothing stored\n", (UINT32)Session.KeysHandled());
  }
  PowerOff(First, "boot 1");

  Boot Second = PowerOn(2, true);
  ConnectConsole(Second, Console, 2);
  Console.Line("");
  Console.Line("Press any key to power off.");
  const ConsoleMode &Mode = Console.Mode();
  Log("setup: boot 2 came up at %ux%u\n", Mode.Width, Mode.Height);
  Log("SETUP DONE\n");
  KeyPress Press{};
  while (!Session.NextKey(0, &Press) || Press.Key == SetupKey::None) {
  }
  PowerOff(Second, "boot 2");
}

}  // namespace

// Each entry gives a name, a description and the function to run. The functions are local to this
// file, so this table is how they are reached from outside.
const Scenario kDxeScenarios[] = {
    {"dxe-settings",
     "cfgpanel under a DXE core across two boots: the settings form, a choice committed, "
     "the platform settings at the next boot",
     SettingsScenario},
    {"dxe-settings-keys",
     "the settings form under keys that must do no harm: typed before it is drawn, unknown, "
     "a storm of presses; then F10 stores the choice",
     KeysScenario},
    {"setup",
     "the settings form for a person at the keyboard (./keru setup), then the next boot at "
     "the resolution chosen",
     PersonScenario},
};
// Derived from the table, so a new entry needs no second change.
const UINTN kDxeScenarioCount = sizeof(kDxeScenarios) / sizeof(kDxeScenarios[0]);

}  // namespace keru::platform
