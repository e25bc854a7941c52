// PC screen fonts (the Linux console's PSF formats, versions 1 and 2) read into glyph
// bitmaps by code point, for the build-time tool that turns a console font of the host
// into data of the test core.
//
// PSF1: 4-byte header (magic 36 04, mode, glyph height), 256 or 512 glyphs 8 pixels wide,
// one byte per row; with mode bit 1 a Unicode table follows: per glyph, 16-bit code points
// ending in FFFF, FFFE starting combining sequences. PSF2: 32-byte header (magic 72 B5 4A 86,
// version, header size, flags, glyph count, bytes per glyph, height, width), glyphs of
// ceil(width / 8) bytes per row; with flag bit 0 a Unicode table follows: per glyph, UTF-8
// code points ending in FF, FE starting sequences. Without a table, glyph N shows code point N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keru::platform::font {

struct PsfFont {
  unsigned Version = 0;  // 1 or 2
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t RowBytes = 0;  // bytes per glyph row: ceil(Width / 8), high bit leftmost
  uint32_t GlyphCount = 0;
  std::vector<uint8_t> Glyphs;  // GlyphCount glyphs of Height * RowBytes bytes
  bool HasUnicodeTable = false;
  // Code point -> glyph index, from the table; single code points only (sequences skipped).
  std::vector<std::pair<uint32_t, uint32_t>> Map;

  // Glyph index for a code point; -1 when the font has none.
  long GlyphFor(uint32_t CodePoint) const;
  const uint8_t *Glyph(uint32_t Index) const { return Glyphs.data() + Index * Height * RowBytes; }
};

// Parses a whole (uncompressed) PSF file. On failure returns false and says why in Error.
bool ParsePsf(const std::vector<uint8_t> &File, PsfFont *Font, std::string *Error);

// The C++ header that the test core includes: the glyphs of code points First..Last in
// order, each Height * RowBytes bytes. False (with the missing code points in Error) when
// the font lacks any of them.
bool WriteGlyphHeader(const PsfFont &Font, const std::string &SourceName, uint32_t First,
                      uint32_t Last, std::string *Header, std::string *Error);

}  // namespace keru::platform::font
