// imageinfo: what an engineer asks of a built firmware image.
//
//   imageinfo [--twin FILE | --no-twin] IMAGE...
//
// Prints machine, subsystem, alignment, sections, entry point (with its symbol when the
// image's debug twin, DIR/debug/NAME for DIR/NAME, is there), relocations, what the module
// publishes and the known GUIDs it carries, and whether it has the form of a KERU image.
// Exit status: 0 when every image has the form, 1 when one lacks it, 2 when a file is not
// a PE32+ image at all (or cannot be read), 64 for a wrong command line.
#include "PeImage.h"
#include "Report.h"
#include "Symbols.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace keru::tools;

constexpr int kExitForm = 1;
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 64;

int Usage() {
  std::fprintf(stderr, "usage: imageinfo [--twin FILE | --no-twin] IMAGE...\n");
  return kExitUsage;
}

ParseResult ReadRegularFile(const std::string &Path) {
  std::error_code Error;
  if (!std::filesystem::exists(Path, Error)) {
    return ParseResult{std::nullopt, "no such file"};
  }
  if (!std::filesystem::is_regular_file(Path, Error)) {
    return ParseResult{std::nullopt, "not a regular file"};
  }
  return ReadPeFile(Path);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Images;
  std::string TwinPath;
  bool NoTwin = false;
  for (int Index = 1; Index < argc; ++Index) {
    const std::string Arg = argv[Index];
    if (Arg == "--twin" && Index + 1 < argc) {
      TwinPath = argv[++Index];
    } else if (Arg == "--no-twin") {
      NoTwin = true;
    } else if (Arg == "-h" || Arg == "--help") {
      Usage();
      return 0;
    } else if (!Arg.empty() && Arg[0] == '-' && Arg != "-") {
      return Usage();
    } else {
      Images.push_back(Arg);
    }
  }
  if (Images.empty() || (!TwinPath.empty() && (NoTwin || Images.size() != 1))) {
    return Usage();
  }

  int Status = 0;
  bool First = true;
  for (const std::string &Path : Images) {
    ParseResult Parsed = ReadRegularFile(Path);
    if (!Parsed.Image) {
      std::fflush(stdout);
      std::fprintf(stderr, "imageinfo: %s: %s\n", Path.c_str(), Parsed.Error.c_str());
      Status = kExitUnreadable;
      continue;
    }

    TwinState Twin;
    std::optional<PeImage> TwinImage;
    if (!NoTwin) {
      const std::filesystem::path ImagePath(Path);
      const std::string Candidate =
          !TwinPath.empty() ? TwinPath
                            : (ImagePath.parent_path() / "debug" / ImagePath.filename()).string();
      ParseResult TwinParsed = ReadRegularFile(Candidate);
      if (!TwinParsed.Image) {
        Twin.Note = "no debug twin: " + Candidate + ": " + TwinParsed.Error;
      } else if (std::string Why = TwinMismatch(*Parsed.Image, *TwinParsed.Image); !Why.empty()) {
        Twin.Note = "debug twin " + Candidate + " does not belong to this image: " + Why;
      } else {
        TwinImage = std::move(TwinParsed.Image);
        Twin.Twin = &*TwinImage;
      }
    }

    const Report Described = DescribeImage(Path, *Parsed.Image, Twin);
    std::printf("%s%s", First ? "" : "\n", Described.Text.c_str());
    First = false;
    if (!Described.HasRequiredForm && Status == 0) {
      Status = kExitForm;
    }
  }
  return Status;
}
