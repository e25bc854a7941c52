// keru-debugfile: the file gdb reads for a firmware image.
//
//   keru-debugfile IMAGE TWIN OUT
//
// Checks that TWIN is the debug twin of IMAGE, writes OUT (DebugFile.h) and prints how
// many functions got frame information; a function it could not follow is named with the
// reason (the debugger then cannot show the callers of a stop inside it).
// Exit status: 0 on success, 1 when the files do not belong together or cannot be read.
#include "DebugFile.h"
#include "PeImage.h"
#include "Symbols.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  using namespace keru::tools;
  if (argc != 4) {
    std::fprintf(stderr, "usage: keru-debugfile IMAGE TWIN OUT\n");
    return 64;
  }
  const ParseResult Image = ReadPeFile(argv[1]);
  const ParseResult Twin = ReadPeFile(argv[2]);
  if (!Image.Image || !Twin.Image) {
    std::fprintf(stderr, "keru-debugfile: %s: %s\n", !Image.Image ? argv[1] : argv[2],
                 (!Image.Image ? Image : Twin).Error.c_str());
    return 1;
  }
  if (const std::string Why = TwinMismatch(*Image.Image, *Twin.Image); !Why.empty()) {
    std::fprintf(stderr,
                 "keru-debugfile: %s is not the debug twin of %s: %s (rebuild the images)\n",
                 argv[2], argv[1], Why.c_str());
    return 1;
  }
  const DebugFile Built = BuildDebugFile(*Image.Image, *Twin.Image);
  std::ofstream Out(argv[3], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Built.Elf.data()),
            static_cast<std::streamsize>(Built.Elf.size()));
  if (!Out) {
    std::fprintf(stderr, "keru-debugfile: cannot write %s\n", argv[3]);
    return 1;
  }
  unsigned Followed = 0;
  for (const FunctionFrames &Frames : Built.Frames) {
    Followed += Frames.Problem.empty();
  }
  std::printf("%s: frames for %u of %zu functions\n", argv[3], Followed, Built.Functions.size());
  for (std::size_t Index = 0; Index < Built.Frames.size(); ++Index) {
    if (!Built.Frames[Index].Problem.empty()) {
      std::printf("  %s: %s\n", Built.Functions[Index].Name.c_str(),
                  Built.Frames[Index].Problem.c_str());
    }
  }
  return 0;
}
