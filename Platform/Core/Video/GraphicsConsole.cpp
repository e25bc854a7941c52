// The graphics console: its mode from the platform video settings, then lines of text.
#include "Video/GraphicsConsole.h"

#include "Machine/Console.h"

#include <Protocol/Pcd.h>

namespace keru::platform {
namespace {

constexpr Pixel kText = Rgb(0xC0, 0xC0, 0xC0);
constexpr Pixel kHeadingText = Rgb(0x00, 0x00, 0x00);
constexpr Pixel kHeadingBack = Rgb(0x00, 0xAA, 0xAA);
constexpr UINT32 kFrameWidth = 2;

}  // namespace

EFI_STATUS GraphicsConsole::Connect(EFI_BOOT_SERVICES *BootServices,
                                    EFI_GRAPHICS_OUTPUT_PROTOCOL *Output) {
  Gop = Output;
  Current = {};
  // Text starts at row 1, leaving the top row, where the frame runs, free.
  NextRow = 1;
  void *Interface = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Pcd = (const PCD_PROTOCOL *)Interface;
  Current.WantedWidth = Pcd->Get32(kConsoleWidthToken);
  Current.WantedHeight = Pcd->Get32(kConsoleHeightToken);

  // The fallback when no mode has the wanted size; the loop replaces it only on an exact match.
  Current.Mode = Gop->Mode->Mode;
  // Mode numbers are tried in ascending order up to the first match. Each successful query hands
  // over an allocated record, which is freed in the same pass, the matching one included.
  for (UINT32 Number = 0; Number < Gop->Mode->MaxMode && !Current.Matched; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    Status = Gop->QueryMode(Gop, Number, &Size, &Info);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Info->HorizontalResolution == Current.WantedWidth &&
        Info->VerticalResolution == Current.WantedHeight) {
      Current.Matched = true;
      Current.Mode = Number;
    }
    BootServices->FreePool(Info);
  }
  if (Current.Matched) {
    Status = Gop->SetMode(Gop, Current.Mode);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Taken from the protocol after the mode is settled, so this is the real size even when the
  // wanted one was not available.
  Current.Width = Gop->Mode->Info->HorizontalResolution;
  Current.Height = Gop->Mode->Info->VerticalResolution;
  Canvas = TextCanvas(Gop);
  // The frame is what remains of a full-screen fill after the inner fill: at 1024 x 768 the inner
  // rectangle starts at (2, 2) and measures 1020 x 764.
  Canvas.Fill(0, 0, Current.Width, Current.Height, kConsoleFrame);
  Canvas.Fill(kFrameWidth, kFrameWidth, Current.Width - 2 * kFrameWidth,
              Current.Height - 2 * kFrameWidth, kConsoleBackground);
  return Canvas.Status();
}

void GraphicsConsole::Write(bool Highlight, const char *Format, __builtin_va_list Arguments) {
  char Text[256];
  FormatString(Text, sizeof(Text), Format, Arguments);
  // The last row is kept free like the first. With 25 rows, rows 1 to 23 are written, and at
  // NextRow 24 the line is dropped without advancing.
  if (NextRow + 1 >= Canvas.Rows()) {
    return;
  }
  if (Highlight) {
    // The bar is painted before the text so that it does not cover it. With 80 columns it spans
    // columns 1 to 78, and the text begins one cell inside.
    Canvas.FillCells(1, NextRow, Canvas.Columns() - 2, 1, kHeadingBack);
  }
  Canvas.Text(2, NextRow, Text, Highlight ? kHeadingText : kText,
              Highlight ? kHeadingBack : kConsoleBackground);
  NextRow++;
}

// A variadic function cannot pass its arguments on directly, so this and Heading open a list and
// leave the shared work to Write.
void GraphicsConsole::Line(const char *Format, ...) {
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  Write(false, Format, Arguments);
  __builtin_va_end(Arguments);
}

void GraphicsConsole::Heading(const char *Format, ...) {
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  Write(true, Format, Arguments);
  __builtin_va_end(Arguments);
}

}  // namespace keru::platform
