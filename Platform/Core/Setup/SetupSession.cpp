// The setup screen's keyboard: the 8042 polled, its bytes decoded and handed to the navigator.
#include "Setup/SetupSession.h"

#include <Keru/Processor.h>

namespace keru::platform {
namespace {

// 8042 keyboard controller: data at 0x60; status and commands at 0x64.
constexpr UINT16 kKeyboardData = 0x60;
constexpr UINT16 kKeyboardStatus = 0x64;
constexpr UINT8 kOutputBufferFull = 0x01;  // status bit 0: a byte waits at 0x60
constexpr UINT8 kInputBufferFull = 0x02;   // status bit 1: the controller has not taken a byte
constexpr UINT8 kAuxiliaryData = 0x20;     // status bit 5: the waiting byte is the mouse's
constexpr UINT8 kReadCommandByte = 0x20;
constexpr UINT8 kTranslateBit = 0x40;  // command byte bit 6: set 2 translated to set 1

// Waits of the controller's hand-shake, in status reads; the emulated 8042 answers at once.
constexpr UINT32 kControllerPolls = 100000;

UINT8 RtcSeconds() {
  PortWrite8(0x70, 0x00);
  return PortRead8(0x71);
}

// Counts whole seconds of the real-time clock while a wait goes on.
struct SecondsCounter {
  UINT8 Last = RtcSeconds();
  UINT32 Elapsed = 0;
  void Tick() {
    const UINT8 Now = RtcSeconds();
    if (Now != Last) {
      Last = Now;
      Elapsed++;
    }
  }
};

ScanCodeSet ControllerCodeSet() {
  for (UINT32 Poll = 0; Poll < kControllerPolls; Poll++) {
    if ((PortRead8(kKeyboardStatus) & kInputBufferFull) == 0) {
      break;
    }
  }
  PortWrite8(kKeyboardStatus, kReadCommandByte);
  for (UINT32 Poll = 0; Poll < kControllerPolls; Poll++) {
    if ((PortRead8(kKeyboardStatus) & kOutputBufferFull) != 0) {
      const UINT8 Command = PortRead8(kKeyboardData);
      return (Command & kTranslateBit) != 0 ? ScanCodeSet::Set1 : ScanCodeSet::Set2;
    }
  }
  return ScanCodeSet::Set2;  // no answer: the keyboard's own set
}

}  // namespace

bool SetupSession::ReadByte(UINT8 *Code) {
  const UINT8 Status = PortRead8(kKeyboardStatus);
  if ((Status & kOutputBufferFull) == 0) {
    return false;
  }
  *Code = PortRead8(kKeyboardData);
  return (Status & kAuxiliaryData) == 0;
}

void SetupSession::Begin() {
  UINT8 Code = 0;
  Dropped = 0;
  while ((PortRead8(kKeyboardStatus) & kOutputBufferFull) != 0) {
    ReadByte(&Code);
    Dropped++;
  }
  Decoder = KeyDecoder(ControllerCodeSet());
  Keys = 0;
  PaintError = EFI_SUCCESS;
  Navigator.Start();
  Stale = false;
  Repaint();
}

void SetupSession::Repaint() {
  if (Gop == nullptr) {
    return;
  }
  EFI_STATUS Status = Screen.Paint(Gop, Navigator.View());
  if (PaintError == EFI_SUCCESS) {
    PaintError = Status;
  }
}

bool SetupSession::NextKey(UINT32 Seconds, KeyPress *Press) {
  SecondsCounter Clock;
  while (Seconds == 0 || Clock.Elapsed < Seconds) {
    UINT8 Code = 0;
    if (!ReadByte(&Code)) {
      if (Stale) {
        Stale = false;
        Repaint();
      }
      Clock.Tick();
      continue;
    }
    const KeyPress Decoded = Decoder.Feed(Code);
    if (Decoded.Key == SetupKey::None) {
      continue;
    }
    Keys++;
    if (Navigator.Handle(Decoded)) {
      Stale = true;
    }
    // Keys that came faster than the screen is drawn are handled first, then drawn once.
    if (Stale && (PortRead8(kKeyboardStatus) & kOutputBufferFull) == 0) {
      Stale = false;
      Repaint();
    }
    *Press = Decoded;
    return true;
  }
  return false;
}

UINTN SetupSession::Settle(UINT32 QuietSeconds, UINT32 LimitSeconds) {
  UINTN Count = 0;
  KeyPress Press{};
  if (!NextKey(LimitSeconds, &Press)) {
    return 0;
  }
  Count++;
  while (NextKey(QuietSeconds, &Press)) {
    Count++;
  }
  return Count;
}

bool SetupSession::WaitForTyping(UINT32 Seconds) {
  SecondsCounter Clock;
  while (Clock.Elapsed < Seconds) {
    if ((PortRead8(kKeyboardStatus) & kOutputBufferFull) != 0) {
      return true;
    }
    Clock.Tick();
  }
  return false;
}

void SetupSession::Pause(UINT32 Seconds) {
  SecondsCounter Clock;
  while (Clock.Elapsed < Seconds) {
    Clock.Tick();
  }
}

void SetupSession::Show() {
  if (Stale) {
    Stale = false;
    Repaint();
  }
}

}  // namespace keru::platform
