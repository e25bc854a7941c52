// The platform's graphics console. When the platform connects its console (after the
// drivers of the boot have run), the console takes its resolution from the platform video
// settings, PCD tokens 34 (width) and 35 (height), as the graphics console of a real
// platform does: the graphics output mode of exactly that size, or the driver's current
// mode when it has none. Then it clears the screen and writes lines of text.
#pragma once

#include "Setup/TextCanvas.h"

#include <Uefi/SystemTable.h>

namespace keru::platform {

inline constexpr UINTN kConsoleWidthToken = 34;
inline constexpr UINTN kConsoleHeightToken = 35;

// Colours of the console: a frame around the whole screen shows where its edges are.
inline constexpr Pixel kConsoleBackground = Rgb(0x00, 0x00, 0x00);
inline constexpr Pixel kConsoleFrame = Rgb(0x55, 0x55, 0xFF);

struct ConsoleMode {
  UINT32 WantedWidth;   // token 34
  UINT32 WantedHeight;  // token 35
  bool Matched;         // a mode of that size exists and is set
  UINT32 Mode;          // the mode in use
  UINT32 Width;
  UINT32 Height;
};

class GraphicsConsole {
 public:
  // Reads the two tokens through the PCD protocol, finds the mode through QueryMode and sets
  // it. An error when the PCD protocol is missing, a query fails or SetMode refuses the mode.
  EFI_STATUS Connect(EFI_BOOT_SERVICES *BootServices, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);
  const ConsoleMode &Mode() const { return Current; }

  // The next line of the console; a line past the last row is dropped.
  void Line(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  // The same in the highlight colours, across the whole width.
  void Heading(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  EFI_STATUS DrawStatus() const { return Canvas.Status(); }

 private:
  void Write(bool Highlight, const char *Format, __builtin_va_list Arguments);

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  ConsoleMode Current = {};
  TextCanvas Canvas;
  UINT32 NextRow = 0;
};

}  // namespace keru::platform
