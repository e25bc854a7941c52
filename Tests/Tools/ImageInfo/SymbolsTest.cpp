// Decorated names, and placing a debug twin's symbols on its image.
#include "PeFixture.h"

#include <Host/Testing/CaseNames.h>
#include <Symbols.h>

#include <gtest/gtest.h>

namespace {

using keru::test::PeFixture;
using namespace keru::tools;

struct Decorated {
  const char *Name;
  const char *Plain;
};
void PrintTo(const Decorated &Value, std::ostream *Out) {
  *Out << Value.Name;
}

class PlainNameTest : public ::testing::TestWithParam<Decorated> {};

TEST_P(PlainNameTest, Decodes) {
  EXPECT_EQ(PlainName(GetParam().Name), GetParam().Plain);
}

// Scopes in a decorated name run from the inside out, so sim@keru becomes keru::sim, and
// ?A0x72938E68 stands for an anonymous namespace. Parameter and return types are dropped, and
// template arguments shrink to <...>.
INSTANTIATE_TEST_SUITE_P(
    Names, PlainNameTest,
    ::testing::Values(
        Decorated{"RelayhubEntry", "RelayhubEntry"},
        Decorated{"?RouterDispatch@@YA_KPEAPEBUEFI_PEI_SERVICES@@IIIPEBUEFI_GUID@@PEBUEFI_STATUS_"
                  "CODE_DATA@@@Z",
                  "RouterDispatch"},
        Decorated{"?DebugPortPresent@@3EA", "DebugPortPresent"},
        Decorated{"?RouterPpi@?A0x72938E68@@3UEFI_PEI_RSC_HANDLER_PPI@@B",
                  "`anonymous namespace'::RouterPpi"},
        Decorated{"?TheMachine@sim@keru@@YAAEAVMachine@12@XZ", "keru::sim::TheMachine"},
        Decorated{"??_C@_0BE@ECBJLCDE@ASSERT?5?$CFa?$CI?$CFLu?$CJ?3?5?$CFa?6?$AA@",
                  "string literal"},
        Decorated{"??$kSourcePath@$2U?$FixedString@$0DP@@keru@@3D0EN@@0GE@@@keru@@3U?$FixedString@$"
                  "0DP@@1@B",
                  "kSourcePath<...>"},
        // Other special names and broken ones stay as they are.
        Decorated{"??0Machine@sim@keru@@QEAA@XZ", "??0Machine@sim@keru@@QEAA@XZ"},
        Decorated{"?Broken", "?Broken"}),
    [](const auto &Info) {
      // Static, so one object serves the calls for all parameters. The plain names go through
      // TextName because characters such as ':' and '<' are not allowed in a gtest name.
      static keru::test::CaseNames Names;
      return Names.Take({keru::test::TextName(Info.param.Plain)});
    });

// A twin of the fixture: the same sections, moved by 0x100 in memory, with symbols.
PeImage Twin(const std::function<void(PeFixture &)> &Change = {}) {
  PeFixture Fixture;
  // Moving comes before Change, so a change sees the twin's addresses: EntryMoved turns 0x2C0, not
  // 0x1C0, into 0x2C4.
  Fixture.MoveSections(0x100);
  // An empty std::function tests false; calling it would throw.
  if (Change) {
    Change(Fixture);
  }
  // Values are offsets into the 1-based section, not addresses: 0x20 in section 1 is the GUID at
  // .text + 0x20. The table is appended at the end of the file, so the fixture's file offsets
  // still hold.
  Fixture.AddSymbols({{"ModuleEntry", 0, 1, true},
                      {"?mDescriptor@@3UEFI_PEI_PPI_DESCRIPTOR@@B", 0, 2, false},
                      {"?kPpiGuidLabel@@3UEFI_GUID@@B", 0x20, 1, false}});
  // Dereferenced unchecked, so Change must leave an image that still parses.
  return *ParsePeImage(Fixture.Bytes).Image;
}

PeImage Image() {
  return *ParsePeImage(PeFixture().Bytes).Image;
}

TEST(TwinTest, PlacesSymbolsBySectionAndOffset) {
  const PeImage Released = Image();
  const PeImage Debug = Twin();
  ASSERT_EQ(TwinMismatch(Released, Debug), "");
  // The lookup takes an address in the released image: 0x1C0 is offset 0 of .text, which the twin
  // has at 0x2C0.
  const Symbol *Entry = SymbolAt(Released, Debug, PeFixture::kText);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->Name, "ModuleEntry");
  const Symbol *Descriptor = SymbolAt(Released, Debug, PeFixture::kData);
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_EQ(PlainName(Descriptor->Name), "mDescriptor");
  // 0x2C0 is where the twin's .text starts, but it lies in no section of the released image.
  EXPECT_EQ(SymbolAt(Released, Debug, PeFixture::kText + 0x100), nullptr)
      << "twin addresses are not image addresses";
}

struct Stale {
  const char *Case;
  std::function<void(PeFixture &)> Change;
  const char *Why;
};
void PrintTo(const Stale &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class StaleTwinTest : public ::testing::TestWithParam<Stale> {};

TEST_P(StaleTwinTest, IsRefused) {
  EXPECT_EQ(TwinMismatch(Image(), Twin(GetParam().Change)), GetParam().Why);
}

// Each change leaves a readable image that differs from the released one in a single respect.
// Writing ".rdata" replaces all of ".data" because the name field is padded with zeros. Zeroing
// the entry at kReloc + 12 leaves two DIR64 relocations of three, since ABSOLUTE padding does not
// count.
INSTANTIATE_TEST_SUITE_P(
    Twins, StaleTwinTest,
    ::testing::Values(
        Stale{"EntryMoved",
              [](PeFixture &F) {
                F.Put(PeFixture::kEntryPoint, F.Get32(PeFixture::kEntryPoint) + 4, 4);
              },
              "its entry point is elsewhere"},
        Stale{"DataGrew", [](PeFixture &F) { F.Put(PeFixture::SectionHeader(1) + 8, 0x38, 4); },
              "its section .data has another size"},
        Stale{"CodeShrank", [](PeFixture &F) { F.Put(PeFixture::SectionHeader(0) + 8, 0x70, 4); },
              "its section .text has another size"},
        Stale{"SectionRenamed",
              [](PeFixture &F) { std::memcpy(&F.Bytes[PeFixture::SectionHeader(1)], ".rdata", 6); },
              "its sections differ from the image's"},
        Stale{"OneRelocationLess", [](PeFixture &F) { F.Put(PeFixture::kReloc + 12, 0, 2); },
              "it has another number of relocations"}),
    [](const auto &Info) { return std::string(Info.param.Case); });

TEST(TwinTest, AnImageWithoutSymbolsIsNoTwin) {
  // The image is compared with itself, so the missing symbols are the only possible reason.
  EXPECT_EQ(TwinMismatch(Image(), Image()), "it has no symbol table");
}

}  // namespace
