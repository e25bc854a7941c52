// Glyphs of the console font rendered into a line buffer and moved to the screen by Blt.
#include "Setup/TextCanvas.h"

#include <FontGlyphs.h>

namespace keru::platform {
namespace {

// One text row of the widest mode the video driver offers.
constexpr UINTN kMaxLineWidth = 1280;
// Rows are packed at the width of the text being drawn, not at kMaxLineWidth. Text calls share the
// buffer and overwrite it, so its contents hold only until the next one.
alignas(16) constinit Pixel mLine[kMaxLineWidth * font::kHeight] = {};

const UINT8 *GlyphOf(char Character) {
  // The cast keeps characters from 0x80 up from turning into huge codes where char is signed.
  UINT32 Code = (UINT8)Character;
  if (Code < font::kFirst || Code >= font::kFirst + font::kCount) {
    Code = '?';
  }
  return font::kGlyphs + (Code - font::kFirst) * font::kHeight * font::kRowBytes;
}

}  // namespace

TextCanvas::TextCanvas(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) : Gop(Gop) {
  // With no usable mode both sizes stay 0, so Fill and Text return before they touch Gop.
  if (Gop != nullptr && Gop->Mode != nullptr && Gop->Mode->Info != nullptr) {
    ScreenWidth = Gop->Mode->Info->HorizontalResolution;
    ScreenHeight = Gop->Mode->Info->VerticalResolution;
  }
}

UINT32 TextCanvas::Columns() const {
  return ScreenWidth / font::kWidth;
}
UINT32 TextCanvas::Rows() const {
  return ScreenHeight / font::kHeight;
}
UINT32 TextCanvas::CellWidth() {
  return font::kWidth;
}
UINT32 TextCanvas::CellHeight() {
  return font::kHeight;
}

void TextCanvas::Note(EFI_STATUS Status) {
  if (FirstError == EFI_SUCCESS) {
    FirstError = Status;
  }
}

void TextCanvas::Fill(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, Pixel Color) {
  // This test comes first so that the subtractions below cannot wrap. On a screen 1280 wide, X
  // 1200 with Width 200 leaves 80.
  if (X >= ScreenWidth || Y >= ScreenHeight) {
    return;
  }
  Width = Width < ScreenWidth - X ? Width : ScreenWidth - X;
  Height = Height < ScreenHeight - Y ? Height : ScreenHeight - Y;
  if (Width == 0 || Height == 0) {
    return;
  }
  Note(Gop->Blt(Gop, &Color, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0));
}

void TextCanvas::FillCells(UINT32 Column, UINT32 Row, UINT32 Count, UINT32 RowCount, Pixel Color) {
  Fill(Column * font::kWidth, Row * font::kHeight, Count * font::kWidth, RowCount * font::kHeight,
       Color);
}

void TextCanvas::Text(UINT32 Column, UINT32 Row, const char *Text, Pixel Foreground,
                      Pixel Background) {
  if (Row >= Rows() || Column >= Columns()) {
    return;
  }
  UINTN Length = 0;
  UINTN Room = Columns() - Column;
  // Caps the text at what one line of mLine holds, whatever the width of the mode.
  if (Room > kMaxLineWidth / font::kWidth) {
    Room = kMaxLineWidth / font::kWidth;
  }
  while (Length < Room && Text[Length] != '\0') {
    Length++;
  }
  if (Length == 0) {
    return;
  }
  const UINTN LineWidth = Length * font::kWidth;
  for (UINTN Index = 0; Index < Length; Index++) {
    const UINT8 *Glyph = GlyphOf(Text[Index]);
    for (UINT32 Y = 0; Y < font::kHeight; Y++) {
      const UINT8 *Bits = Glyph + Y * font::kRowBytes;
      Pixel *Out = mLine + Y * LineWidth + Index * font::kWidth;
      for (UINT32 X = 0; X < font::kWidth; X++) {
        // The leftmost pixel is the highest bit: X = 9 tests 0x40 in the second byte of the row.
        const bool On = (Bits[X / 8] & (0x80u >> (X % 8))) != 0;
        Out[X] = On ? Foreground : Background;
      }
    }
  }
  // The last argument is the buffer's row length in bytes and has to match the LineWidth stride
  // used above.
  Note(Gop->Blt(Gop, mLine, EfiBltBufferToVideo, 0, 0, Column * font::kWidth, Row * font::kHeight,
                LineWidth, font::kHeight, LineWidth * sizeof(Pixel)));
}

}  // namespace keru::platform
