// The reader on a well-formed image, on files that are not PE32+ images or are cut short,
// and the form check on images that depart from the form in one field.
#include "PeFixture.h"

#include <ImageForm.h>
#include <PeImage.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using keru::test::PeFixture;
using namespace keru::tools;

// The untouched fixture is the baseline for the tables below: it has to parse and draw no form
// problem, so that a failure there comes from the one thing a row changes.
TEST(PeImageTest, ReadsTheFixture) {
  const ParseResult Parsed = ParsePeImage(PeFixture().Bytes);
  ASSERT_TRUE(Parsed.Image) << Parsed.Error;
  const PeImage &Image = *Parsed.Image;
  EXPECT_EQ(Image.Machine, kMachineX64);
  EXPECT_EQ(Image.Subsystem, 11);
  EXPECT_EQ(Image.EntryPoint, PeFixture::kText);
  EXPECT_EQ(Image.ImageBase, PeFixture::kImageBase);
  ASSERT_EQ(Image.Sections.size(), 3u);
  EXPECT_EQ(Image.Sections[2].Name, ".reloc");
  // The block is 16 bytes long: an 8-byte header and four 2-byte entries. The ABSOLUTE padding
  // entry is therefore expected in the list too, as the last of the four.
  ASSERT_EQ(Image.Relocations.size(), 4u);
  // Entry 1 is stored as 0xA248 on page 0: the top four bits give kind 10 (DIR64) and the low
  // twelve give offset 0x248, which is kData + 8.
  EXPECT_EQ(Image.Relocations[1].Rva, PeFixture::kData + 8);
  EXPECT_EQ(Image.Relocations[1].Kind, kRelocDir64);
  EXPECT_EQ(Image.Relocations[3].Kind, kRelocAbsolute);
  // The stored pointer is a full address based on the preferred image base, 0x140000000 + 0x1E0,
  // and not an RVA.
  EXPECT_EQ(Image.Read64(PeFixture::kData + 8), PeFixture::kImageBase + PeFixture::kGuid);
  EXPECT_TRUE(FormProblems(Image).empty());
}

TEST(PeImageTest, ReadsZerosWhereMemoryExtendsPastTheFile) {
  PeFixture Fixture;
  // Only the virtual size changes. In memory .data now covers RVA 0x240 to 0x2C0, while its file
  // bytes still stop at 0x280.
  Fixture.Put(PeFixture::SectionHeader(1) + 8, 0x80, 4);  // .data: 0x80 in memory, 0x40 in file
  const ParseResult Parsed = ParsePeImage(Fixture.Bytes);
  ASSERT_TRUE(Parsed.Image);
  // RVA 0x2B0 lies inside .data but past its file bytes. It is also past .reloc, which covers only
  // 0x280 to 0x290 in memory, so no other section can supply the value.
  EXPECT_EQ(Parsed.Image->Read64(PeFixture::kData + 0x70), 0u);
  // Eight bytes from RVA 0x2BC would end at 0x2C4, four past the end of .data. A read that fits
  // only in part has to fail and not be filled up with zeros.
  EXPECT_FALSE(Parsed.Image->Read64(PeFixture::kData + 0x7C)) << "runs past the section";
}

// One way to make the file unreadable. Damage works on the raw bytes, and Error is a piece of the
// expected message, so a row can leave out the rest of the wording.
struct Unreadable {
  const char *Case;
  std::function<void(std::vector<std::uint8_t> &)> Damage;
  const char *Error;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const Unreadable &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class UnreadableTest : public ::testing::TestWithParam<Unreadable> {};

// Each row damages its own new fixture, so rows cannot affect each other. A refused file must
// yield no image at all as well as the expected reason.
TEST_P(UnreadableTest, SaysWhy) {
  std::vector<std::uint8_t> Bytes = PeFixture().Bytes;
  GetParam().Damage(Bytes);
  const ParseResult Parsed = ParsePeImage(Bytes);
  EXPECT_FALSE(Parsed.Image);
  EXPECT_NE(Parsed.Error.find(GetParam().Error), std::string::npos) << Parsed.Error;
}

// The size is captured by value because the lambda is stored in the table and runs long after this
// call has returned.
auto CutAt(std::size_t Size) {
  return [Size](std::vector<std::uint8_t> &Bytes) { Bytes.resize(Size); };
}
// Little-endian like PeFixture::Put, but for a bare byte vector. Set(0, 0x2123, 2) stores 0x23 and
// then 0x21, so the file starts with "#!". Nothing checks the range: Offset + Size must stay
// within the vector.
auto Set(std::size_t Offset, std::uint64_t Value, unsigned Size) {
  return [=](std::vector<std::uint8_t> &Bytes) {
    for (unsigned Index = 0; Index < Size; ++Index) {
      Bytes[Offset + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
    }
  };
}

// The cuts move forward through the file, each leaving the earlier structures whole, so the
// message has to name the first one that is incomplete. The expected offsets follow from the
// fixture: the optional header starts at 0x58 and takes 240 bytes, ending at 0x148, and three
// 40-byte section headers then end at 0x1C0. Case names become part of the test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableTest,
    ::testing::Values(Unreadable{"Empty", CutAt(0), "not a PE image: the file is empty"},
                      Unreadable{"TextFile", Set(0, 0x2123, 2), "not a PE image: no MZ signature"},
                      Unreadable{"CutInDosHeader", CutAt(40),
                                 "truncated: 40 bytes, too short for the 64-byte"},
                      Unreadable{"PeHeaderBeyondEnd", Set(0x3C, 0x10000, 4),
                                 "truncated: the PE header at 0x10000 lies past the end"},
                      Unreadable{"CutInFileHeader", CutAt(PeFixture::kFileHeader + 10),
                                 "truncated: the PE header at 0x40"},
                      Unreadable{"NoPeSignature", Set(PeFixture::kPeHeader, 0x454E, 4),
                                 "not a PE image: no PE signature at 0x40"},
                      Unreadable{"ObjectFile", Set(PeFixture::kFileHeader + 16, 0, 2),
                                 "not a PE32+ image: no optional header"},
                      Unreadable{"Pe32", Set(PeFixture::kMagic, 0x10B, 2),
                                 "not a PE32+ image: a PE32 (32-bit) image"},
                      Unreadable{"UnknownMagic", Set(PeFixture::kMagic, 0x107, 2),
                                 "unknown optional header magic 0x107"},
                      Unreadable{"ShortOptionalHeader", Set(PeFixture::kFileHeader + 16, 96, 2),
                                 "the optional header has 96 bytes"},
                      Unreadable{"CutInOptionalHeader", CutAt(PeFixture::kOptionalHeader + 100),
                                 "truncated: the optional header needs bytes up to 0x148"},
                      Unreadable{"CutInSectionTable", CutAt(PeFixture::kSectionTable + 50),
                                 "truncated: the table of 3 section headers ends at 0x1C0"},
                      Unreadable{"CutInCode", CutAt(PeFixture::kText + 0x10),
                                 "truncated: section .text needs file bytes 0x1C0 to 0x240"},
                      Unreadable{"CutInRelocations", CutAt(PeFixture::kReloc + 8),
                                 "truncated: section .reloc needs file bytes 0x280 to 0x2C0"}),
    [](const auto &Info) { return std::string(Info.param.Case); });

// One departure from the required form. Change gets the whole fixture so that it can use Put and
// the named offsets; Problem is a piece of the expected text.
struct Departure {
  const char *Case;
  std::function<void(PeFixture &)> Change;
  const char *Problem;
};
void PrintTo(const Departure &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class FormTest : public ::testing::TestWithParam<Departure> {};

// The image must still parse after the change. A departure from the form, even a damaged
// relocation block, is reported by FormProblems and is not a parse error.
TEST_P(FormTest, NamesTheDeparture) {
  PeFixture Fixture;
  GetParam().Change(Fixture);
  const ParseResult Parsed = ParsePeImage(Fixture.Bytes);
  ASSERT_TRUE(Parsed.Image) << Parsed.Error;
  const std::vector<std::string> Problems = FormProblems(*Parsed.Image);
  // One change may break several rules at once, so the problems are joined and the expected one
  // may stand anywhere among them. Extra problems do not fail the test.
  std::string All;
  for (const std::string &Problem : Problems) {
    All += Problem + "\n";
  }
  EXPECT_NE(All.find(GetParam().Problem), std::string::npos) << All;
}

// Expected numbers follow from the changed field. Page 0x5000 plus entry offset 0x1F0 gives RVA
// 0x51F0; entry 0x31F0 splits into kind 3 and offset 0x1F0; block size 0x30 is the 48 that exceeds
// the 16-byte directory. Flags 0xE0000020 add the write bit to .text, and 0xE0000040 the execute
// bit to .data. MissingSection lowers only the section count, so the third header stays in the
// file unread. A new row should change one field and quote enough text to tell its problem from
// the others.
INSTANTIATE_TEST_SUITE_P(
    Images, FormTest,
    ::testing::Values(
        Departure{"Aarch64", [](PeFixture &F) { F.Put(PeFixture::kMachine, 0xAA64, 2); },
                  "machine is 0xAA64; required x86-64"},
        Departure{"Application", [](PeFixture &F) { F.Put(PeFixture::kSubsystem, 10, 2); },
                  "subsystem is 10; required 11"},
        Departure{"PageAlignment",
                  [](PeFixture &F) { F.Put(PeFixture::kSectionAlignment, 4096, 4); },
                  "alignment is 4096 (sections) and 64 (file)"},
        Departure{
            "RenamedSection",
            [](PeFixture &F) { std::memcpy(&F.Bytes[PeFixture::SectionHeader(1)], ".rdata", 6); },
            "sections are .text .rdata .reloc; required exactly .text .data .reloc"},
        Departure{"MissingSection", [](PeFixture &F) { F.Put(PeFixture::kFileHeader + 2, 2, 2); },
                  "sections are .text .data; required exactly"},
        Departure{"WritableCode",
                  [](PeFixture &F) { F.Put(PeFixture::SectionHeader(0) + 36, 0xE0000020, 4); },
                  "section .text has flags 0xE0000020; required code, execute, read, not writable"},
        Departure{"ExecutableData",
                  [](PeFixture &F) { F.Put(PeFixture::SectionHeader(1) + 36, 0xE0000040, 4); },
                  "section .data has flags 0xE0000040"},
        Departure{"MisalignedSection",
                  [](PeFixture &F) { F.Put(PeFixture::SectionHeader(1) + 12, 0x250, 4); },
                  "section .data is not placed on a 64-byte boundary"},
        Departure{"SizeOfImageTooSmall",
                  [](PeFixture &F) { F.Put(PeFixture::kOptionalHeader + 56, 0x280, 4); },
                  "the size of image 0x280 does not cover the sections"},
        Departure{"EntryInData", [](PeFixture &F) { F.Put(PeFixture::kEntryPoint, 0x240, 4); },
                  "the entry point 0x240 is not inside an executable section"},
        Departure{"FixedBase", [](PeFixture &F) { F.Put(PeFixture::kDllCharacteristics, 0, 2); },
                  "does not declare itself relocatable"},
        Departure{"RelocsStripped",
                  [](PeFixture &F) { F.Put(PeFixture::kFileHeader + 18, 0x23, 2); },
                  "relocations are stripped"},
        Departure{"NoRelocationDirectory",
                  [](PeFixture &F) { F.Put(PeFixture::DirectoryEntry(5) + 4, 0, 4); },
                  "there is no base relocation directory"},
        Departure{
            "HighLowRelocation",
            [](PeFixture &F) { F.Put(PeFixture::kReloc + 8, 0x3000 | PeFixture::kPpiRecord, 2); },
            "a relocation of kind 3 at RVA 0x1F0"},
        Departure{"RelocationIntoNothing",
                  [](PeFixture &F) { F.Put(PeFixture::kReloc, 0x5000, 4); },
                  "a relocation patches RVA 0x51F0, which is outside the loaded sections"},
        Departure{"RelocationBlockTooLong",
                  [](PeFixture &F) { F.Put(PeFixture::kReloc + 4, 0x30, 4); },
                  "the base relocations are damaged: the base relocation block at directory "
                  "offset 0x0 has an impossible size 48"},
        Departure{"RelocationDirectoryOutsideImage",
                  [](PeFixture &F) { F.Put(PeFixture::DirectoryEntry(5), 0x9000, 4); },
                  "the base relocation directory (RVA 0x9000, 16 bytes) lies outside the sections"},
        // A size no file could hold is refused before anything is read or allocated for it.
        Departure{"RelocationDirectoryLargerThanTheFile",
                  [](PeFixture &F) { F.Put(PeFixture::DirectoryEntry(5) + 4, 0xFFFFFF00, 4); },
                  "4294967040 bytes) is larger than the file"},
        Departure{"Imports", [](PeFixture &F) { F.Put(PeFixture::DirectoryEntry(1) + 4, 20, 4); },
                  "the image has imports"},
        Departure{"SymbolTable",
                  [](PeFixture &F) { F.Put(PeFixture::kSymbolPointer, PeFixture::kEnd, 4); },
                  "the image carries a symbol table"}),
    [](const auto &Info) { return std::string(Info.param.Case); });

}  // namespace
