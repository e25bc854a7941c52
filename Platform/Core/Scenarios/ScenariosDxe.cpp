// The settings scenarios: cfgpanel's form driven by key presses across two boots, keys that
// must do no harm, and the form for a person at the keyboard (./keru setup).
#include "Machine/Console.h"
#include "Machine/Memory.h"
#include "Scenarios/Scenario.h"
#include "Uefi/DxeBoot.h"

#include <Protocol/HiiConfigAccess.h>

namespace keru::platform {
namespace {

using namespace dxeboot;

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
  Expect(Session.View().Cursor == kCommitStatement,
         "Down: the cursor on \"Commit Changes and Exit\"");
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
  Boot Machine = PowerOn(1, true);
  GraphicsConsole Console;
  ConnectConsole(Machine, Console, 1);
  Expect(mScreen.Open(Machine.Core->SystemTable(), kPlatformSettingsGuid) == EFI_SUCCESS,
         "the browser opens \"KERU Settings\"");
  const UINTN WritesBefore = mVariables.Writes();
  SetupSession Session(mScreen, mVideo.Protocol());

  // Enter, F10, Y and friends typed while the form is not on the screen yet.
  Log("KEYS 1 ret down ret f10 y esc n\n");
  Expect(SetupSession::WaitForTyping(kKeySeconds), "the harness typed before the form is drawn");
  SetupSession::Pause(2);
  Session.Begin();
  Expect(Session.DroppedBeforeDrawn() > 0 && Session.View().Mode == SetupMode::Form &&
             Session.View().Cursor == kCurrentStatement && mScreen.IsOpen() && !mScreen.Modified(),
         "%u bytes typed before the form was drawn dropped; the cursor on the first statement",
         (UINT32)Session.DroppedBeforeDrawn());
  Log("keyboard: scan code set %u\n", Session.CodeSet() == ScanCodeSet::Set1 ? 1u : 2u);
  mScreen.Render("keys, as opened", Session.View());

  // Keys that a setup screen does not use.
  Log("KEYS 1 a tab f1 f12 pgdn home kp_multiply ctrl shift_r backspace\n");
  UINTN Count = Session.Settle(2, kKeySeconds);
  Expect(Count > 0 && Session.View().Mode == SetupMode::Form &&
             Session.View().Cursor == kCurrentStatement && !mScreen.Modified(),
         "%u unknown keys changed nothing", (UINT32)Count);

  // Hundreds of presses at once: more than the keyboard's queue holds, so some are lost.
  Log("KEYS 100 down up down f9 a\n");
  Count = Session.Settle(2, kKeySeconds);
  Session.Show();
  const SetupView &View = Session.View();
  Expect(Count > 0 && View.Mode == SetupMode::Form && View.Cursor < mScreen.StatementCount() &&
             mScreen.IsOpen() && !mScreen.Modified() && Session.PaintStatus() == EFI_SUCCESS,
         "a storm of 500 presses: %u keys read, the form consistent (cursor on statement %u)",
         (UINT32)Count, (UINT32)View.Cursor);
  Expect(mVariables.Writes() == WritesBefore && mScreen.Submits == 0,
         "nothing stored by the storm");
  mScreen.Render("keys, after the storm", Session.View());

  // The form still works: to the top, 800x600, and F10.
  Log("KEYS 1 up up up up\n");
  Session.Settle(2, kKeySeconds);
  Expect(Session.View().Cursor == kCurrentStatement, "Up, Up, Up, Up: back on the first statement");
  Press(Session, "down", SetupKey::Down);
  Press(Session, "ret", SetupKey::Enter);
  Press(Session, "down", SetupKey::Down);
  Press(Session, "ret", SetupKey::Enter);
  Expect(mScreen.Value(kNextResolution) == 1 && mVariables.Writes() == WritesBefore,
         "800x600 in the browser's copy, still nothing stored");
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
  // Each key once the form has drawn what it did (NextKey draws when no byte is waiting): who
  // drives the form from outside (the platform.setup-vnc tests) waits for the line.
  KeyPress Press{};
  while (Session.View().Mode != SetupMode::Closed) {
    if (Session.NextKey(0, &Press)) {
      Log("setup: key %u: %s\n", (UINT32)Session.KeysHandled(), SetupKeyName(Press.Key));
    }
  }
  UINT32 Width = 0, Height = 0, Attributes = 0;
  UINTN Size = 0;
  if (mVariables.Writes() != WritesBefore && StoredConfig(&Width, &Height, &Attributes, &Size)) {
    Log("setup: the form was left after %u key(s); PlatformConfig now holds %ux%u\n",
        (UINT32)Session.KeysHandled(), Width, Height);
  } else {
    Log("setup: the form was left after %u key(s); nothing stored\n",
        (UINT32)Session.KeysHandled());
  }
  PowerOff(First, "boot 1");

  Boot Second = PowerOn(2, true);
  ConnectConsole(Second, Console, 2);
  Console.Line("");
  Console.Line("Press any key to power off.");
  const ConsoleMode &Mode = Console.Mode();
  Log("setup: boot 2 came up at %ux%u\n", Mode.Width, Mode.Height);
  Log("SETUP DONE\n");
  while (!Session.NextKey(0, &Press) || Press.Key == SetupKey::None) {
  }
  PowerOff(Second, "boot 2");
}

}  // namespace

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
const UINTN kDxeScenarioCount = sizeof(kDxeScenarios) / sizeof(kDxeScenarios[0]);

}  // namespace keru::platform
