// The machine of the settings scenarios: DXE boots of cfgpanel with the host build's DXE
// double (Host/DxeCore, freestanding) as the DXE core, the video driver on the emulated
// standard VGA, the setup screen as the user's browser (on the serial log and on the
// display), the graphics console that takes its resolution from the platform video
// settings, and the variable store that the boots of one run share, as flash keeps its
// variables across a reset. Keys come from the harness on request (Press), and the browser's
// state is logged and checked after each.
#pragma once

#include "Setup/SetupScreen.h"
#include "Setup/SetupSession.h"
#include "Video/GraphicsConsole.h"
#include "Video/VideoDriver.h"

#include <Host/DxeCore/DxeCore.h>

namespace keru::platform::dxeboot {

inline constexpr UINT32 kDefaultWidth = 800;
inline constexpr UINT32 kDefaultHeight = 600;
inline constexpr EFI_QUESTION_ID kCurrentResolution = 1;
inline constexpr EFI_QUESTION_ID kNextResolution = 2;
// Places of the statements in the form once the resolution question is in.
inline constexpr UINTN kCurrentStatement = 0;
inline constexpr UINTN kNextStatement = 1;
inline constexpr UINTN kCommitStatement = 2;
// The harness answers a key request within a second or two; the limit covers a loaded machine.
inline constexpr UINT32 kKeySeconds = 20;

inline constexpr EFI_GUID kPlatformSettingsGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};

// The variable store lives through all boots of a run.
extern dxe::VariableStore mVariables;
extern VideoDriver mVideo;
extern SetupScreen mScreen;

struct Boot {
  dxe::DxeCore *Core;
  EFI_HANDLE Image;
  EFI_HANDLE GopHandle;
};

// A boot up to cfgpanel's entry, checked: the DXE core with tokens 34/35 at their defaults,
// the video driver (its protocol installed first when GopFirst), a fresh copy of cfgpanel.
Boot PowerOn(UINT32 Number, bool GopFirst);
// cfgpanel unloaded, checked to leave nothing behind, and the DXE core gone.
void PowerOff(Boot &Machine, const char *Caption);
void InstallGop(Boot &Machine);
// The platform connects its graphics console once the drivers of the boot have run.
void ConnectConsole(Boot &Machine, GraphicsConsole &Console, UINT32 Number);
// What the emulator shows is what the protocol says: the VBE registers hold the mode and the
// framebuffer holds what was drawn (Corner and Middle: the expected pixels at (0, 0) and in
// the middle of the screen).
void CheckDisplay(const char *What, Pixel Corner, Pixel Middle);
// A picture of the screen when the harness takes them.
void Screenshot(UINT32 Number, const char *Name);
void ShowPcds(const Boot &Machine, UINT32 Number);
// "PlatformConfig" as the variable store holds it; false when there is none.
bool StoredConfig(UINT32 *Width, UINT32 *Height, UINT32 *Attributes, UINTN *Size);

// One key pressed by the harness on the emulated keyboard: the core names the key on the
// serial log ("KEY <name>", a key name of the emulator's monitor), the harness sends it with
// the monitor's sendkey, and the browser reads it from the 8042 like any other key. Checks
// that the browser read Wanted and logs its state.
void Press(SetupSession &Session, const char *Name, SetupKey Wanted);
// The highlight on the display follows the cursor: the bar that the last drawing lit shows
// the focus colour in the framebuffer, and the bar lit before (Before) no longer does.
SetupScreen::Highlight CheckHighlight(const char *What, SetupScreen::Highlight Before);

}  // namespace keru::platform::dxeboot
