// Every built firmware image, read back with the PE reader of `keru info` (which shares
// nothing with the firmware code): the format that the PEI and DXE cores load, relocate and
// enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeImage.h"  // Tools/ImageInfo

namespace {

using namespace keru::tools;

constexpr std::uint32_t kAlignment = 64;

class ImageFormatTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageFormatTest, IsARelocatableUefiDriverImage) {
  const std::string Path = std::string(KERU_IMAGE_DIR) + "/" + GetParam() + ".efi";
  const ParseResult Parsed = ReadPeFile(Path);
  ASSERT_TRUE(Parsed.Image.has_value())
      << Path << ": " << Parsed.Error << " (build the images first)";
  const PeImage &Pe = *Parsed.Image;

  // Headers.
  EXPECT_EQ(Pe.Magic, kPe32PlusMagic);
  EXPECT_EQ(Pe.Machine, kMachineX64);
  EXPECT_EQ(Pe.Subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(Pe.SectionAlignment, kAlignment);
  EXPECT_EQ(Pe.FileAlignment, kAlignment);

  // Exactly .text, .data and .reloc, in that order, each placed on the alignment.
  std::vector<std::string> Names;
  for (const Section &Entry : Pe.Sections) {
    Names.push_back(Entry.Name);
    EXPECT_EQ(Entry.VirtualAddress % kAlignment, 0u) << Entry.Name;
    EXPECT_EQ(Entry.RawOffset % kAlignment, 0u) << Entry.Name;
    EXPECT_LE(std::uint64_t{Entry.VirtualAddress} + Entry.VirtualSize, Pe.SizeOfImage)
        << Entry.Name;
  }
  ASSERT_EQ(Names, (std::vector<std::string>{".text", ".data", ".reloc"}));
  const Section &Text = *Pe.SectionNamed(".text");
  const Section &Data = *Pe.SectionNamed(".data");
  const Section &Reloc = *Pe.SectionNamed(".reloc");
  EXPECT_NE(Text.Characteristics & kSectionExecute, 0u);
  EXPECT_NE(Data.Characteristics & kSectionWrite, 0u) << "module data must be writable";

  EXPECT_TRUE(Text.Contains(Pe.EntryPoint))
      << "entry point 0x" << std::hex << Pe.EntryPoint << " outside .text";

  // Nothing is imported: everything an image calls is inside it.
  const DataDirectory Imports = Pe.Dir(Directory::Import);
  EXPECT_EQ(Imports.Rva, 0u);
  EXPECT_EQ(Imports.Size, 0u);

  // Base relocations: present, inside .reloc, only DIR64 and padding, each patching eight
  // bytes inside a section that hold an address inside the image.
  const DataDirectory Relocations = Pe.Dir(Directory::BaseRelocation);
  ASSERT_NE(Relocations.Size, 0u) << "no base relocation directory";
  ASSERT_TRUE(Pe.RelocationError.empty()) << Pe.RelocationError;
  EXPECT_TRUE(Reloc.Contains(Relocations.Rva) &&
              Reloc.Contains(Relocations.Rva + Relocations.Size - 1));
  std::set<std::uint64_t> Targets;
  const std::uint64_t ImageEnd = Pe.ImageBase + Pe.SizeOfImage;
  for (const Relocation &Entry : Pe.Relocations) {
    ASSERT_TRUE(Entry.Kind == kRelocDir64 || Entry.Kind == kRelocAbsolute)
        << "relocation type " << Entry.Kind << " at RVA 0x" << std::hex << Entry.Rva;
    if (Entry.Kind != kRelocDir64) {
      continue;
    }
    Targets.insert(Entry.Rva);
    const std::optional<std::uint64_t> Field = Pe.Read64(Entry.Rva);
    ASSERT_TRUE(Field.has_value())
        << "relocation target 0x" << std::hex << Entry.Rva << " outside the image's sections";
    const std::uint64_t Address = *Field;
    EXPECT_TRUE(Address >= Pe.ImageBase && Address <= ImageEnd)
        << "relocated value 0x" << std::hex << Address << " at RVA 0x" << Entry.Rva
        << " is not an address in the image";
  }

  // Every pointer-sized value in .data that holds an address inside the image must be
  // relocated, or it keeps pointing at the link-time base after loading.
  const std::uint32_t DataEnd = Data.VirtualAddress + std::min(Data.VirtualSize, Data.RawSize);
  for (std::uint32_t Rva = Data.VirtualAddress; Rva + 8 <= DataEnd; Rva += 8) {
    const std::uint64_t Value = *Pe.Read64(Rva);
    if (Value >= Pe.ImageBase && Value < ImageEnd) {
      EXPECT_TRUE(Targets.count(Rva) == 1)
          << "address 0x" << std::hex << Value << " in .data at RVA 0x" << Rva
          << " has no DIR64 relocation";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageFormatTest,
                         ::testing::Values("relayhub", "traillog", "wakeboot", "cfgpanel"),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           return Info.param;
                         });

}  // namespace
