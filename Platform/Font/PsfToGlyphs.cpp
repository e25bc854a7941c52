// keru-psfglyphs FONT.psf NAME OUTPUT.h
//
// Turns an uncompressed PSF console font into the glyph header of the test core: the
// printable ASCII characters (U+0020..U+007E), looked up through the font's Unicode table.
// NAME is the font's name as the header records it. Exit status 0 on success, 1 when the
// font cannot be read or lacks a glyph, 2 on a usage error.
#include "PsfFont.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: keru-psfglyphs FONT.psf NAME OUTPUT.h\n");
    return 2;
  }
  std::ifstream Input(argv[1], std::ios::binary);
  if (!Input) {
    std::fprintf(stderr, "keru-psfglyphs: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> File((std::istreambuf_iterator<char>(Input)),
                                  std::istreambuf_iterator<char>());
  keru::platform::font::PsfFont Font;
  std::string Error;
  std::string Header;
  if (!keru::platform::font::ParsePsf(File, &Font, &Error) ||
      !keru::platform::font::WriteGlyphHeader(Font, argv[2], 0x20, 0x7E, &Header, &Error)) {
    std::fprintf(stderr, "keru-psfglyphs: %s (%s): %s\n", argv[1], argv[2], Error.c_str());
    return 1;
  }
  std::ofstream Output(argv[3], std::ios::binary | std::ios::trunc);
  Output << Header;
  if (!Output.flush()) {
    std::fprintf(stderr, "keru-psfglyphs: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("keru-psfglyphs: %s: PSF%u, %ux%u, %u glyphs -> %s\n", argv[2], Font.Version,
              Font.Width, Font.Height, Font.GlyphCount, argv[3]);
  return 0;
}
