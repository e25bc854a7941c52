// Reading PSF fonts and writing the glyph header of the test core.
#include "PsfFont.h"

#include <cstdio>

namespace keru::platform::font {
namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1StartSequence = 0xFFFE;

constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HeaderSize = 32;
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSequence = 0xFE;

// Limits of what the test core draws; a larger font is refused rather than cut.
constexpr uint32_t kMaxWidth = 32;
constexpr uint32_t kMaxHeight = 64;
constexpr uint32_t kMaxGlyphs = 65536;

uint32_t Read32(const std::vector<uint8_t> &File, size_t Offset) {
  return (uint32_t)File[Offset] | (uint32_t)File[Offset + 1] << 8 |
         (uint32_t)File[Offset + 2] << 16 | (uint32_t)File[Offset + 3] << 24;
}

std::string Printf(const char *Format, unsigned long First, unsigned long Second = 0) {
  char Buffer[160];
  std::snprintf(Buffer, sizeof(Buffer), Format, First, Second);
  return Buffer;
}

void AddMapping(PsfFont *Font, uint32_t CodePoint, uint32_t Glyph) {
  if (Font->GlyphFor(CodePoint) < 0) {
    Font->Map.emplace_back(CodePoint, Glyph);
  }
}

bool ParsePsf1(const std::vector<uint8_t> &File, PsfFont *Font, std::string *Error) {
  const uint8_t Mode = File[2];
  Font->Version = 1;
  Font->Width = 8;
  Font->Height = File[3];
  Font->RowBytes = 1;
  Font->GlyphCount = (Mode & kPsf1Mode512) != 0 ? 512 : 256;
  Font->HasUnicodeTable = (Mode & kPsf1ModeHasTable) != 0;
  if (Font->Height == 0 || Font->Height > kMaxHeight) {
    *Error = Printf("PSF1 glyph height %lu is outside 1..%lu", Font->Height, kMaxHeight);
    return false;
  }
  const size_t GlyphBytes = (size_t)Font->GlyphCount * Font->Height;
  if (File.size() < 4 + GlyphBytes) {
    *Error = Printf("PSF1 file of %lu bytes is shorter than its %lu bytes of glyphs", File.size(),
                    GlyphBytes);
    return false;
  }
  Font->Glyphs.assign(File.begin() + 4, File.begin() + 4 + (long)GlyphBytes);
  if (!Font->HasUnicodeTable) {
    return true;
  }
  size_t Offset = 4 + GlyphBytes;
  for (uint32_t Glyph = 0; Glyph < Font->GlyphCount; Glyph++) {
    bool InSequence = false;
    for (;;) {
      if (Offset + 2 > File.size()) {
        *Error = Printf("the Unicode table of glyph %lu runs past the end of the file", Glyph);
        return false;
      }
      const uint16_t Value = (uint16_t)(File[Offset] | File[Offset + 1] << 8);
      Offset += 2;
      if (Value == kPsf1Separator) {
        break;
      }
      if (Value == kPsf1StartSequence) {
        InSequence = true;
      } else if (!InSequence) {
        AddMapping(Font, Value, Glyph);
      }
    }
  }
  return true;
}

// One UTF-8 code point at File[*Offset]; false when the bytes are not UTF-8.
bool DecodeUtf8(const std::vector<uint8_t> &File, size_t *Offset, uint32_t *CodePoint) {
  const uint8_t Lead = File[*Offset];
  unsigned Extra;
  uint32_t Value;
  if (Lead < 0x80) {
    Extra = 0, Value = Lead;
  } else if ((Lead & 0xE0) == 0xC0) {
    Extra = 1, Value = Lead & 0x1Fu;
  } else if ((Lead & 0xF0) == 0xE0) {
    Extra = 2, Value = Lead & 0x0Fu;
  } else if ((Lead & 0xF8) == 0xF0) {
    Extra = 3, Value = Lead & 0x07u;
  } else {
    return false;
  }
  if (*Offset + 1 + Extra > File.size()) {
    return false;
  }
  for (unsigned Index = 1; Index <= Extra; Index++) {
    const uint8_t Next = File[*Offset + Index];
    if ((Next & 0xC0) != 0x80) {
      return false;
    }
    Value = Value << 6 | (Next & 0x3Fu);
  }
  *Offset += 1 + Extra;
  *CodePoint = Value;
  return true;
}

bool ParsePsf2(const std::vector<uint8_t> &File, PsfFont *Font, std::string *Error) {
  if (File.size() < kPsf2HeaderSize) {
    *Error = Printf("PSF2 file of %lu bytes is shorter than its %lu-byte header", File.size(),
                    kPsf2HeaderSize);
    return false;
  }
  const uint32_t HeaderSize = Read32(File, 8);
  const uint32_t Flags = Read32(File, 12);
  Font->Version = 2;
  Font->GlyphCount = Read32(File, 16);
  const uint32_t GlyphSize = Read32(File, 20);
  Font->Height = Read32(File, 24);
  Font->Width = Read32(File, 28);
  Font->RowBytes = (Font->Width + 7) / 8;
  Font->HasUnicodeTable = (Flags & kPsf2HasTable) != 0;
  if (HeaderSize < kPsf2HeaderSize || HeaderSize > File.size()) {
    *Error = Printf("PSF2 header size %lu is outside %lu..file size", HeaderSize, kPsf2HeaderSize);
    return false;
  }
  if (Font->Width == 0 || Font->Width > kMaxWidth || Font->Height == 0 ||
      Font->Height > kMaxHeight) {
    *Error = Printf("PSF2 glyphs of %lu x %lu pixels are not supported", Font->Width, Font->Height);
    return false;
  }
  if (GlyphSize != Font->Height * Font->RowBytes) {
    *Error = Printf("PSF2 glyph size %lu does not match %lu rows", GlyphSize, Font->Height);
    return false;
  }
  if (Font->GlyphCount == 0 || Font->GlyphCount > kMaxGlyphs) {
    *Error = Printf("PSF2 glyph count %lu is outside 1..%lu", Font->GlyphCount, kMaxGlyphs);
    return false;
  }
  const size_t GlyphBytes = (size_t)Font->GlyphCount * GlyphSize;
  if (File.size() - HeaderSize < GlyphBytes) {
    *Error = Printf("PSF2 file of %lu bytes is shorter than its %lu bytes of glyphs", File.size(),
                    GlyphBytes);
    return false;
  }
  Font->Glyphs.assign(File.begin() + HeaderSize, File.begin() + HeaderSize + (long)GlyphBytes);
  if (!Font->HasUnicodeTable) {
    return true;
  }
  size_t Offset = HeaderSize + GlyphBytes;
  for (uint32_t Glyph = 0; Glyph < Font->GlyphCount; Glyph++) {
    bool InSequence = false;
    for (;;) {
      if (Offset >= File.size()) {
        *Error = Printf("the Unicode table of glyph %lu runs past the end of the file", Glyph);
        return false;
      }
      if (File[Offset] == kPsf2Separator) {
        Offset++;
        break;
      }
      if (File[Offset] == kPsf2StartSequence) {
        Offset++;
        InSequence = true;
        continue;
      }
      uint32_t CodePoint = 0;
      if (!DecodeUtf8(File, &Offset, &CodePoint)) {
        *Error = Printf("the Unicode table of glyph %lu is not UTF-8 (offset %lu)", Glyph, Offset);
        return false;
      }
      if (!InSequence) {
        AddMapping(Font, CodePoint, Glyph);
      }
    }
  }
  return true;
}

}  // namespace

long PsfFont::GlyphFor(uint32_t CodePoint) const {
  if (!HasUnicodeTable) {
    return CodePoint < GlyphCount ? (long)CodePoint : -1;
  }
  for (const auto &[Point, Glyph] : Map) {
    if (Point == CodePoint) {
      return Glyph;
    }
  }
  return -1;
}

bool ParsePsf(const std::vector<uint8_t> &File, PsfFont *Font, std::string *Error) {
  *Font = PsfFont{};
  if (File.size() >= 4 && File[0] == kPsf2Magic[0] && File[1] == kPsf2Magic[1] &&
      File[2] == kPsf2Magic[2] && File[3] == kPsf2Magic[3]) {
    return ParsePsf2(File, Font, Error);
  }
  if (File.size() >= 4 && File[0] == kPsf1Magic[0] && File[1] == kPsf1Magic[1]) {
    return ParsePsf1(File, Font, Error);
  }
  *Error = "not a PSF font (no PSF1 or PSF2 magic; a .psf.gz file must be decompressed first)";
  return false;
}

bool WriteGlyphHeader(const PsfFont &Font, const std::string &SourceName, uint32_t First,
                      uint32_t Last, std::string *Header, std::string *Error) {
  std::string Missing;
  std::vector<long> Indexes;
  for (uint32_t CodePoint = First; CodePoint <= Last; CodePoint++) {
    const long Index = Font.GlyphFor(CodePoint);
    if (Index < 0) {
      Missing += Printf(" U+%04lX", CodePoint);
    }
    Indexes.push_back(Index);
  }
  if (!Missing.empty()) {
    *Error = "the font has no glyph for" + Missing;
    return false;
  }
  const uint32_t GlyphBytes = Font.Height * Font.RowBytes;
  std::string Text;
  Text += "// Generated at build time by keru-psfglyphs from the console font " + SourceName +
          ".\n// Do not edit: the build writes it again.\n#pragma once\n\n";
  Text += "#include <Uefi/BaseTypes.h>\n\nnamespace keru::platform::font {\n\n";
  Text += "inline constexpr char kSourceName[] = \"" + SourceName + "\";\n";
  Text += Printf("inline constexpr UINT32 kWidth = %lu;\n", Font.Width);
  Text += Printf("inline constexpr UINT32 kHeight = %lu;\n", Font.Height);
  Text += Printf("inline constexpr UINT32 kRowBytes = %lu;\n", Font.RowBytes);
  Text += Printf("inline constexpr UINT32 kFirst = 0x%lX;\n", First);
  Text += Printf("inline constexpr UINT32 kCount = %lu;\n", Last - First + 1);
  Text +=
      "// Glyph of code point kFirst + N at N * kHeight * kRowBytes; rows top down, the\n"
      "// leftmost pixel in the high bit of a row's first byte.\n";
  Text += "inline constexpr UINT8 kGlyphs[kCount * kHeight * kRowBytes] = {\n";
  for (size_t Slot = 0; Slot < Indexes.size(); Slot++) {
    const uint8_t *Glyph = Font.Glyph((uint32_t)Indexes[Slot]);
    Text += Printf("    // U+%04lX\n   ", First + Slot);
    for (uint32_t Byte = 0; Byte < GlyphBytes; Byte++) {
      Text += Printf(" 0x%02lX,", Glyph[Byte]);
    }
    Text += "\n";
  }
  Text += "};\n\n}  // namespace keru::platform::font\n";
  *Header = Text;
  return true;
}

}  // namespace keru::platform::font
