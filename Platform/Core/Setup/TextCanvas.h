// Text and filled boxes on a graphics output protocol, in the console font that the build
// turned into glyph data (FontGlyphs.h, from a PSF font of the host): what the setup screen
// and the platform console draw with. Everything goes through the protocol's Blt.
#pragma once

#include <Protocol/GraphicsOutput.h>

namespace keru::platform {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

constexpr Pixel Rgb(UINT8 Red, UINT8 Green, UINT8 Blue) {
  return Pixel{Blue, Green, Red, 0};
}

class TextCanvas {
 public:
  // The screen of Gop's current mode; without a protocol, a canvas of no size.
  explicit TextCanvas(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr);

  UINT32 Width() const { return ScreenWidth; }
  UINT32 Height() const { return ScreenHeight; }
  // Character cells of the font that fit the screen.
  UINT32 Columns() const;
  UINT32 Rows() const;
  static UINT32 CellWidth();
  static UINT32 CellHeight();

  // A rectangle in pixels, cut at the screen's edges.
  void Fill(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, Pixel Color);
  // Cells (Column, Row) to (Column + Count, Row + 1).
  void FillCells(UINT32 Column, UINT32 Row, UINT32 Count, UINT32 RowCount, Pixel Color);
  // Text from cell (Column, Row), cut at the right edge; a row below the screen draws
  // nothing. Characters that the font data lacks show as '?'.
  void Text(UINT32 Column, UINT32 Row, const char *Text, Pixel Foreground, Pixel Background);

  // The first status other than success that a Blt returned.
  EFI_STATUS Status() const { return FirstError; }

 private:
  void Note(EFI_STATUS Status);

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  UINT32 ScreenWidth = 0;
  UINT32 ScreenHeight = 0;
  EFI_STATUS FirstError = EFI_SUCCESS;
};

}  // namespace keru::platform
