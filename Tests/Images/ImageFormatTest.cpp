// Every built firmware image, read back with our own PE reader: the format that the PEI and
// DXE cores load, relocate and enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "PeImage.h"

namespace {

using namespace keru::pe;

constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr std::uint32_t kAlignment = 64;

class ImageFormatTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageFormatTest, IsARelocatableUefiDriverImage) {
  const std::string Path = std::string(KERU_IMAGE_DIR) + "/" + GetParam() + ".efi";
  auto Bytes = ReadFile(Path);
  ASSERT_TRUE(Bytes.has_value()) << "cannot read " << Path << " (build the images first)";
  std::string Error;
  auto Parsed = ParseImage(std::move(*Bytes), Error);
  ASSERT_TRUE(Parsed.has_value()) << Path << ": " << Error;
  const Image &Pe = *Parsed;

  // Headers.
  EXPECT_EQ(Pe.Magic, kMagicPe32Plus);
  EXPECT_EQ(Pe.Machine, kMachineX64);
  EXPECT_EQ(Pe.Subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(Pe.SectionAlignment, kAlignment);
  EXPECT_EQ(Pe.FileAlignment, kAlignment);

  // Exactly .text, .data and .reloc, in that order, each placed on the alignment.
  std::vector<std::string> Names;
  for (const Section &Entry : Pe.Sections) {
    Names.push_back(Entry.Name);
    EXPECT_EQ(Entry.VirtualAddress % kAlignment, 0u) << Entry.Name;
    EXPECT_EQ(Entry.PointerToRawData % kAlignment, 0u) << Entry.Name;
    EXPECT_LE(std::uint64_t{Entry.VirtualAddress} + Entry.VirtualSize, Pe.SizeOfImage)
        << Entry.Name;
  }
  ASSERT_EQ(Names, (std::vector<std::string>{".text", ".data", ".reloc"}));
  const Section &Text = *Pe.FindSection(".text");
  const Section &Data = *Pe.FindSection(".data");
  const Section &Reloc = *Pe.FindSection(".reloc");
  EXPECT_NE(Text.Characteristics & kSectionExecute, 0u);
  EXPECT_NE(Data.Characteristics & kSectionWrite, 0u) << "module data must be writable";

  EXPECT_TRUE(Text.Contains(Pe.AddressOfEntryPoint))
      << "entry point 0x" << std::hex << Pe.AddressOfEntryPoint << " outside .text";

  // Nothing is imported: everything an image calls is inside it.
  const DataDirectory Imports = Pe.Directory(kImportDirectory);
  EXPECT_EQ(Imports.Rva, 0u);
  EXPECT_EQ(Imports.Size, 0u);

  // Base relocations: present, inside .reloc, only DIR64 and padding, each patching eight
  // bytes inside a section that hold an address inside the image.
  const DataDirectory Relocations = Pe.Directory(kBaseRelocationDirectory);
  ASSERT_NE(Relocations.Size, 0u) << "no base relocation directory";
  EXPECT_TRUE(Reloc.Contains(Relocations.Rva, Relocations.Size));
  const std::uint64_t ImageEnd = Pe.ImageBase + Pe.SizeOfImage;
  for (const Relocation &Entry : Pe.Relocations) {
    ASSERT_TRUE(Entry.Type == kRelocationDir64 || Entry.Type == kRelocationAbsolute)
        << "relocation type " << int{Entry.Type} << " at RVA 0x" << std::hex << Entry.Rva;
    if (Entry.Type != kRelocationDir64) {
      continue;
    }
    ASSERT_NE(Pe.SectionAt(Entry.Rva, 8), nullptr)
        << "relocation target 0x" << std::hex << Entry.Rva << " outside the image's sections";
    const std::uint64_t Address = *Pe.Read64(Entry.Rva);
    EXPECT_TRUE(Address >= Pe.ImageBase && Address <= ImageEnd)
        << "relocated value 0x" << std::hex << Address << " at RVA 0x" << Entry.Rva
        << " is not an address in the image";
  }

  // Every pointer-sized value in .data that holds an address inside the image must be
  // relocated, or it keeps pointing at the link-time base after loading.
  const std::set<std::uint64_t> Targets = Pe.Dir64Targets();
  const std::uint64_t DataEnd =
      std::uint64_t{Data.VirtualAddress} + std::min(Data.VirtualSize, Data.SizeOfRawData);
  for (std::uint64_t Rva = Data.VirtualAddress; Rva + 8 <= DataEnd; Rva += 8) {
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
