// The console font reader behind keru-psfglyphs, on crafted PSF1 and PSF2 files.
#include "PsfFont.h"

#include <gtest/gtest.h>

namespace keru::platform::font {
namespace {

// Builds console font files byte by byte in memory and checks what ParsePsf and WriteGlyphHeader
// make of them. Psf2 turns a Psf2Shape and a Unicode table into a file; the default shape is a
// valid font, so a test changes just the fields it is about. PSF2 glyphs are filled with their
// index plus one, so a single byte tells which glyph was found. BadFonts pairs malformed files
// with a piece of the error they must give.
struct Psf2Shape {
  uint32_t Count = 3;
  // Not a multiple of 8 on purpose: a row takes 2 bytes, with 6 bits of padding, where rounding
  // down would give 1.
  uint32_t Width = 10;
  uint32_t Height = 3;
  uint32_t GlyphSize = 6;  // Height * ceil(Width / 8)
  uint32_t HeaderSize = 32;
  uint32_t Flags = 1;
};

void Put32(std::vector<uint8_t> &File, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    File.push_back((uint8_t)(Value >> Shift));
  }
}

// A PSF2 file: glyph N filled with byte N + 1, then Table as given.
std::vector<uint8_t> Psf2(const Psf2Shape &Shape, const std::vector<uint8_t> &Table) {
  std::vector<uint8_t> File = {0x72, 0xB5, 0x4A, 0x86};
  Put32(File, 0);
  Put32(File, Shape.HeaderSize);
  Put32(File, Shape.Flags);
  Put32(File, Shape.Count);
  Put32(File, Shape.GlyphSize);
  Put32(File, Shape.Height);
  Put32(File, Shape.Width);
  // The magic and seven fields already fill 32 bytes, so the default size changes nothing here; a
  // larger HeaderSize pads with zeros, a smaller one would cut fields off.
  File.resize(Shape.HeaderSize, 0);
  for (uint32_t Glyph = 0; Glyph < Shape.Count; Glyph++) {
    File.insert(File.end(), Shape.GlyphSize, (uint8_t)(Glyph + 1));
  }
  File.insert(File.end(), Table.begin(), Table.end());
  return File;
}

// Glyph 0: 'A' and 'a'; glyph 1: U+00E9 and, as a sequence only, 'e' + U+0301; glyph 2: none.
const std::vector<uint8_t> kTable = {'A', 'a', 0xFF, 0xC3, 0xA9, 0xFE, 'e', 0xCC, 0x81, 0xFF, 0xFF};

TEST(PsfFontTest, Psf2MapsCodePointsThroughItsUnicodeTable) {
  PsfFont Font;
  std::string Error;
  ASSERT_TRUE(ParsePsf(Psf2({}, kTable), &Font, &Error)) << Error;
  EXPECT_EQ(Font.Version, 2u);
  EXPECT_EQ(Font.Width, 10u);
  EXPECT_EQ(Font.RowBytes, 2u);
  EXPECT_EQ(Font.GlyphFor('A'), 0);
  EXPECT_EQ(Font.GlyphFor('a'), 0);
  EXPECT_EQ(Font.GlyphFor(0xE9), 1);
  EXPECT_EQ(Font.GlyphFor('e'), -1) << "a code point that only starts a sequence has no glyph";
  EXPECT_EQ(Font.GlyphFor(0x301), -1);
  // The first byte of one glyph and the last byte of the next check start and stride: glyph 2 lies
  // at 32 + 2 * 6 = 44 and ends at 49, right before the table.
  EXPECT_EQ(Font.Glyph(1)[0], 2);
  EXPECT_EQ(Font.Glyph(2)[5], 3);
}

TEST(PsfFontTest, Psf1With512GlyphsAndTable) {
  std::vector<uint8_t> File = {0x36, 0x04, 0x03, 2};
  for (int Glyph = 0; Glyph < 512; Glyph++) {
    File.push_back((uint8_t)Glyph);
    File.push_back(0x80);
  }
  for (int Glyph = 0; Glyph < 512; Glyph++) {
    // PSF1 tables hold 16-bit little-endian units: 0xFFFE opens a sequence, 0xFFFF ends the entry.
    // So 'z' occurs only inside a sequence and must stay unmapped.
    if (Glyph == 'Z') {
      File.insert(File.end(), {'Z', 0x00, 0xFE, 0xFF, 'z', 0x00, 0xFF, 0xFF});
    } else if (Glyph == 300) {
      File.insert(File.end(), {0x00, 0x25, 0xFF, 0xFF});  // U+2500
    } else {
      // Entries belong to glyphs by position, so a glyph without code points still needs its
      // terminator, or the later entries would shift.
      File.insert(File.end(), {0xFF, 0xFF});
    }
  }
  PsfFont Font;
  std::string Error;
  ASSERT_TRUE(ParsePsf(File, &Font, &Error)) << Error;
  EXPECT_EQ(Font.Version, 1u);
  EXPECT_EQ(Font.GlyphCount, 512u);
  EXPECT_EQ(Font.Height, 2u);
  EXPECT_EQ(Font.GlyphFor('Z'), 'Z');
  EXPECT_EQ(Font.GlyphFor('z'), -1);
  EXPECT_EQ(Font.GlyphFor(0x2500), 300);
  EXPECT_EQ(Font.Glyph(300)[0], (uint8_t)300);
}

TEST(PsfFontTest, WithoutTableGlyphNShowsCodePointN) {
  Psf2Shape Shape;
  Shape.Flags = 0;
  PsfFont Font;
  std::string Error;
  ASSERT_TRUE(ParsePsf(Psf2(Shape, {}), &Font, &Error)) << Error;
  EXPECT_EQ(Font.GlyphFor(2), 2);
  EXPECT_EQ(Font.GlyphFor(3), -1);
}

struct BadFont {
  const char *Case;
  std::vector<uint8_t> File;
  const char *Reason;  // part of the error text
};

std::vector<BadFont> BadFonts() {
  auto Shape = [](auto Change) {
    Psf2Shape Result;
    Change(Result);
    return Result;
  };
  std::vector<uint8_t> CutGlyphs = Psf2({}, {});
  // One byte short: three glyphs of 6 bytes need 32 + 18 = 50.
  CutGlyphs.resize(32 + 17);
  std::vector<uint8_t> Psf1Cut = {0x36, 0x04, 0x00, 16, 0, 0};
  std::vector<uint8_t> LongHeader = Psf2({}, kTable);
  // Patched in the finished file because Psf2 would pad the file to any size given in the shape.
  // Byte 8 keeps its 0x20, so the field reads 0x1020, or 4128.
  LongHeader[9] = 0x10;  // header size 4096, past the end of the file
  return {
      {"gzip data", {0x1F, 0x8B, 0x08, 0x00, 0, 0}, "not a PSF font"},
      {"psf2 header cut", {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0}, "header"},
      {"header size past the file", LongHeader, "header size"},
      {"glyph size off", Psf2(Shape([](Psf2Shape &S) { S.GlyphSize = 5; }), kTable), "glyph size"},
      {"width 0", Psf2(Shape([](Psf2Shape &S) { S.Width = 0; }), kTable), "not supported"},
      {"width 33",
       Psf2(Shape([](Psf2Shape &S) {
              S.Width = 33;
              // Five bytes a row times 3 rows, so the glyph size agrees with the width and the
              // width alone is left to refuse.
              S.GlyphSize = 15;
            }),
            kTable),
       "not supported"},
      {"no glyphs", Psf2(Shape([](Psf2Shape &S) { S.Count = 0; }), {}), "glyph count"},
      {"glyphs cut", CutGlyphs, "shorter"},
      {"table cut", Psf2({}, {'A', 0xFF, 'B'}), "runs past the end"},
      {"table not utf-8", Psf2({}, {0xC3, 'x', 0xFF, 0xFF, 0xFF}), "not UTF-8"},
      {"psf1 glyphs cut", Psf1Cut, "shorter"},
      {"psf1 height 0", {0x36, 0x04, 0x00, 0, 0, 0}, "height"},
  };
}

TEST(PsfFontTest, RefusesMalformedFilesWithTheReason) {
  for (const BadFont &Bad : BadFonts()) {
    PsfFont Font;
    std::string Error;
    EXPECT_FALSE(ParsePsf(Bad.File, &Font, &Error)) << Bad.Case;
    EXPECT_NE(Error.find(Bad.Reason), std::string::npos) << Bad.Case << ": " << Error;
  }
}

TEST(PsfFontTest, HeaderHoldsTheRangeInOrderOrNamesWhatIsMissing) {
  PsfFont Font;
  std::string Error;
  ASSERT_TRUE(ParsePsf(Psf2({}, kTable), &Font, &Error)) << Error;
  std::string Header;
  // 'A' has a glyph but 'B' and 'C' have none; the error must list both, not stop at the first.
  EXPECT_FALSE(WriteGlyphHeader(Font, "test.psf", 'A', 'C', &Header, &Error));
  EXPECT_EQ(Error, "the font has no glyph for U+0042 U+0043");
  ASSERT_TRUE(WriteGlyphHeader(Font, "test.psf", 'a', 'a', &Header, &Error)) << Error;
  EXPECT_NE(Header.find("kSourceName[] = \"test.psf\""), std::string::npos);
  EXPECT_NE(Header.find("kWidth = 10;"), std::string::npos);
  EXPECT_NE(Header.find("kRowBytes = 2;"), std::string::npos);
  EXPECT_NE(Header.find("kFirst = 0x61;"), std::string::npos);
  EXPECT_NE(Header.find("kCount = 1;"), std::string::npos);
  EXPECT_NE(Header.find("// U+0061\n    0x01, 0x01, 0x01, 0x01, 0x01, 0x01,\n"), std::string::npos)
      << Header;
}

}  // namespace
}  // namespace keru::platform::font
