// The reader on the four built images and their debug twins: every public symbol of an
// image's map stands at the same section offset in its twin, the entry points are named,
// and each module publishes what it must. Skipped without built images (KERU_IMAGE_DIR).
#include <Guids.h>
#include <PeImage.h>
#include <Publications.h>
#include <Symbols.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace keru::tools;

// Loads a built image and its debug twin for each module in the table and checks the pair against
// the linker's map and against the names expected here. SetUp parses both files and fills the
// paths and images that the tests share, or skips the test when there is nothing to load. The
// tests then compare symbol positions, look up the entry point of the image among the twin's
// symbols, and collect the interfaces found in the image. An empty Publishes list is a claim of
// its own: nothing may be found.
struct Module {
  const char *Name;
  const char *Entry;
  std::vector<const char *> Publishes;  // PPIs or protocols, by table name
};
void PrintTo(const Module &Value, std::ostream *Out) {
  *Out << Value.Name;
}

class BuiltImageTest : public ::testing::TestWithParam<Module> {
 protected:
  void SetUp() override {
#ifndef KERU_IMAGE_DIR
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so no test sees
    // the empty Image and Twin.
    GTEST_SKIP() << "KERU_IMAGE_DIR not set";
#else
    const std::filesystem::path Dir(KERU_IMAGE_DIR);
    ImagePath = Dir / (std::string(GetParam().Name) + ".efi");
    TwinPath = Dir / "debug" / ImagePath.filename();
    MapPath = Dir / (std::string(GetParam().Name) + ".map");
    ParseResult ReadImage = ReadPeFile(ImagePath);
    ParseResult ReadTwin = ReadPeFile(TwinPath);
    if (!ReadImage.Image || !ReadTwin.Image) {
      GTEST_SKIP() << ImagePath << " or its twin is not built";
    }
    Image = std::move(*ReadImage.Image);
    Twin = std::move(*ReadTwin.Image);
#endif
  }
  std::filesystem::path ImagePath, TwinPath, MapPath;
  PeImage Image, Twin;
};

TEST_P(BuiltImageTest, TwinKeepsEveryMapSymbolAtItsSectionOffset) {
  // Comes first and is fatal: comparing offsets means little if the twin belongs to another build.
  ASSERT_EQ(TwinMismatch(Image, Twin), "");
  // " 0001:00000275       RelayhubEntry              0000000140000475     relayhub.cpp.obj"
  const std::regex Public(R"(^ ([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+[0-9a-fA-F]{16}\s)");
  std::ifstream Map(MapPath);
  ASSERT_TRUE(Map) << MapPath;
  unsigned Compared = 0;
  for (std::string Line; std::getline(Map, Line);) {
    std::smatch Match;
    // Headings and other lines without a section:offset pair, a name and a 16-digit address drop
    // out here. The sample line above gives section 1, name RelayhubEntry and offset 0x275.
    if (!std::regex_search(Line, Match, Public)) {
      continue;
    }
    const int Section = std::stoi(Match[1], nullptr, 16);
    if (Section == 0) {
      continue;  // absolute symbols of the linker (__ImageBase)
    }
    const std::uint32_t Offset = std::stoul(Match[2], nullptr, 16);
    const std::string Name = Match[3];
    const auto Found = std::find_if(Twin.Symbols.begin(), Twin.Symbols.end(),
                                    [&](const Symbol &Sym) { return Sym.Name == Name; });
    // Fatal, since Found is dereferenced next and must not be the end iterator.
    ASSERT_NE(Found, Twin.Symbols.end()) << Name << " is not in the twin";
    // Both sides count sections from 1 and give the offset within the section, so the check holds
    // even where the twin's sections lie at other addresses.
    EXPECT_EQ(Found->SectionNumber, Section) << Name;
    EXPECT_EQ(Found->Value, Offset) << Name;
    ++Compared;
  }
  // Without this, a map whose lines no longer match the pattern would pass with nothing compared.
  EXPECT_GT(Compared, 0u) << "no public symbol in " << MapPath;
}

TEST_P(BuiltImageTest, EntryPointIsNamed) {
  // The address comes from the image and the name from the twin.
  const Symbol *Entry = SymbolAt(Image, Twin, Image.EntryPoint);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(PlainName(Entry->Name), GetParam().Entry);
  EXPECT_TRUE(Entry->IsFunction());
}

TEST_P(BuiltImageTest, PublishesItsInterfaces) {
  const Publications Found = FindPublications(Image);
  std::vector<std::string> Names;
  for (const PpiDescriptor &Ppi : Found.Ppis) {
    const KnownGuid *Known = FindKnownGuid(Ppi.Guid);
    // A PPI missing from the GUID table is kept as text, so it still counts against a module that
    // should publish nothing.
    Names.push_back(Known != nullptr ? Known->Name : GuidText(Ppi.Guid));
  }
  for (const CarriedGuid &Protocol : Found.Protocols) {
    Names.push_back(Protocol.Known->Name);
  }
  // Extra publications are accepted for a module that lists some; only a missing one fails.
  for (const char *Wanted : GetParam().Publishes) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Wanted), Names.end()) << Wanted;
  }
  if (GetParam().Publishes.empty()) {
    // The streamed message is evaluated only on failure, when Names has a first element.
    EXPECT_TRUE(Names.empty()) << Names.front();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, BuiltImageTest,
    ::testing::Values(Module{"relayhub",
                             "RelayhubEntry",
                             {"EFI_PEI_RSC_HANDLER_PPI", "EFI_PEI_PROGRESS_CODE_PPI"}},
                      Module{"traillog", "TraillogEntry", {}},
                      Module{"wakeboot", "WakebootEntry", {"EFI_PEI_S3_RESUME2_PPI"}},
                      Module{"cfgpanel",
                             "DriverEntry",
                             {"EFI_DEVICE_PATH_PROTOCOL", "EFI_HII_CONFIG_ACCESS_PROTOCOL"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
