// A person at the setup screen: the PS/2 keyboard behind the 8042 (ports 0x60 and 0x64,
// polled; interrupts stay masked) decoded into keys, each key handled by the navigator over
// the setup screen, and the form painted again after every key that changed what it shows.
#pragma once

#include "Setup/SetupKeys.h"
#include "Setup/SetupScreen.h"

#include <Protocol/GraphicsOutput.h>

namespace keru::platform {

class SetupSession {
 public:
  SetupSession(SetupScreen &Screen, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop)
      : Screen(Screen), Gop(Gop), Navigator(Screen) {}

  // The form drawn for the first time: what was typed before it showed is dropped, as a
  // setup screen flushes the keyboard before it takes input. Learns whether the controller
  // translates to scan code set 1.
  void Begin();
  // Waits up to Seconds for one key (0: for as long as it takes) and handles it; false when
  // none came.
  bool NextKey(UINT32 Seconds, KeyPress *Press);
  // Handles every key that arrives until the keyboard has been quiet for QuietSeconds
  // (after the first key, which may take up to LimitSeconds); the number of keys.
  UINTN Settle(UINT32 QuietSeconds, UINT32 LimitSeconds);
  // Draws what the handled keys changed, if the screen does not show it yet.
  void Show();

  // Waits up to Seconds until the keyboard has a byte waiting, without reading it.
  static bool WaitForTyping(UINT32 Seconds);
  static void Pause(UINT32 Seconds);

  const SetupView &View() const { return Navigator.View(); }
  const SetupNavigator<SetupScreen> &State() const { return Navigator; }
  ScanCodeSet CodeSet() const { return Decoder.CodeSet(); }
  UINTN DroppedBeforeDrawn() const { return Dropped; }
  UINTN KeysHandled() const { return Keys; }
  // The first drawing error since Begin.
  EFI_STATUS PaintStatus() const { return PaintError; }

 private:
  void Repaint();
  bool ReadByte(UINT8 *Code);

  SetupScreen &Screen;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop;
  SetupNavigator<SetupScreen> Navigator;
  KeyDecoder Decoder;
  UINTN Dropped = 0;
  UINTN Keys = 0;
  bool Stale = false;  // handled keys that the screen does not show yet
  EFI_STATUS PaintError = EFI_SUCCESS;
};

}  // namespace keru::platform
