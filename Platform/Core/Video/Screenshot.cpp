// The screenshot hand-shake: a line on the serial log, a key press back from the harness.
#include "Video/Screenshot.h"

#include "Machine/Console.h"
#include "Scenarios/Scenario.h"

#include <Keru/Processor.h>

namespace keru::platform {
namespace {

// 8042 keyboard controller: status bit 0 says the output buffer holds a byte.
constexpr UINT16 kKeyboardData = 0x60;
constexpr UINT16 kKeyboardStatus = 0x64;
constexpr UINT8 kOutputBufferFull = 0x01;

// Make codes of the digit keys 1..9 in scan code set 1 (the controller translating) and in
// set 2 (as the keyboard sends them); a set 2 release is F0 followed by the make code.
constexpr UINT8 kDigitSet1[10] = {0, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr UINT8 kDigitSet2[10] = {0, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46};
constexpr UINT8 kSet2Release = 0xF0;
constexpr UINT8 kExtendedPrefix = 0xE0;
constexpr UINT8 kSet1Release = 0x80;

// The harness answers within a second or two; the limit covers a loaded machine.
constexpr UINT32 kAnswerSeconds = 20;

UINT8 RtcSeconds() {
  PortWrite8(0x70, 0x00);
  return PortRead8(0x71);
}

void DrainKeyboard() {
  while ((PortRead8(kKeyboardStatus) & kOutputBufferFull) != 0) {
    PortRead8(kKeyboardData);
  }
}

}  // namespace

bool OfferScreenshot(UINT32 Number, const char *Name, UINT32 Width, UINT32 Height) {
  if (!Run().Screenshots) {
    return true;
  }
  if (Number < 1 || Number > 9) {
    Fatal("screenshot number %u is not a digit key", Number);
  }
  // Keys of an earlier picture (the release of its key) must not count for this one.
  DrainKeyboard();
  Log("SCREENSHOT %u %s %ux%u\n", Number, Name, Width, Height);
  UINT8 Second = RtcSeconds();
  UINT32 Elapsed = 0;
  bool AfterRelease = false;
  while (Elapsed < kAnswerSeconds) {
    if ((PortRead8(kKeyboardStatus) & kOutputBufferFull) != 0) {
      const UINT8 Code = PortRead8(kKeyboardData);
      if (AfterRelease) {
        AfterRelease = false;
      } else if (Code == kSet2Release) {
        AfterRelease = true;
      } else if (Code != kExtendedPrefix && (Code & kSet1Release) == 0 &&
                 (Code == kDigitSet1[Number] || Code == kDigitSet2[Number])) {
        return true;
      }
      continue;
    }
    const UINT8 Now = RtcSeconds();
    if (Now != Second) {
      Second = Now;
      Elapsed++;
    }
  }
  return false;
}

}  // namespace keru::platform
