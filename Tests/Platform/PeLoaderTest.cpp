// The test core's PE32+ loader on crafted files: a small image whose file layout differs
// from its memory layout, with a .data section that holds two absolute addresses and runs
// on into zero-filled memory, and a .reloc section that fixes them up.
#include <Platform/Core/Images/PeLoader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace keru::platform {
namespace {

// Far from the default load address, so relocation has a real difference to apply, and above 4
// GiB, so the stored addresses need all 64 bits.
constexpr UINT64 kPreferredBase = 0x140000000ULL;
constexpr UINT32 kPe = 0x40;
// The 24 bytes are the 4-byte PE signature and the 20-byte file header. This puts the optional
// header at 0x58 and the section table at 0x148; three 40-byte entries end at 0x1C0, below the
// declared 0x200 header bytes.
constexpr UINT32 kOptional = kPe + 24;
constexpr UINT32 kSections = kOptional + 0xF0;
constexpr UINT32 kTextRva = 0x200, kDataRva = 0x240, kRelocRva = 0x340, kImageSize = 0x380;
// File offsets: .data comes first in the file, .text after it.
constexpr UINT32 kDataFile = 0x200, kTextFile = 0x280, kRelocFile = 0x2C0, kFileSize = 0x300;

struct CraftedImage {
  std::vector<UINT8> Bytes = std::vector<UINT8>(kFileSize, 0);

  // The Put methods do not check Offset, so callers must keep the whole value within Bytes. They
  // write host byte order, which matches PE files on a little-endian host.
  void Put16(UINT32 Offset, UINT16 Value) { std::memcpy(&Bytes[Offset], &Value, 2); }
  void Put32(UINT32 Offset, UINT32 Value) { std::memcpy(&Bytes[Offset], &Value, 4); }
  void Put64(UINT32 Offset, UINT64 Value) { std::memcpy(&Bytes[Offset], &Value, 8); }

  void Section(int Index, const char *Name, UINT32 VirtualSize, UINT32 Rva, UINT32 RawSize,
               UINT32 RawOffset, UINT32 Flags) {
    // Section headers are 40 bytes each, so .data, index 1, has its header at 0x170. Name is
    // copied without a NUL and must fit the 8-byte field; the zeroed file pads it.
    UINT32 Header = kSections + 40 * Index;
    std::memcpy(&Bytes[Header], Name, std::strlen(Name));
    Put32(Header + 8, VirtualSize);
    Put32(Header + 12, Rva);
    Put32(Header + 16, RawSize);
    Put32(Header + 20, RawOffset);
    Put32(Header + 36, Flags);
  }

  // Builds an image the loader accepts, so that each refusal test can start from it and spoil one
  // thing.
  CraftedImage() {
    Bytes[0] = 'M';
    Bytes[1] = 'Z';
    Put32(0x3C, kPe);
    Put32(kPe, 0x00004550);
    Put16(kPe + 4, 0x8664);  // machine
    Put16(kPe + 6, 3);       // sections
    // Must agree with the 16 directories declared below: 112 + 16 * 8 = 240 = 0xF0.
    Put16(kPe + 20, 0xF0);   // optional header size
    Put16(kPe + 22, 0x22);   // executable, large address aware
    Put16(kOptional, 0x20B);
    Put32(kOptional + 16, kTextRva);  // entry
    Put64(kOptional + 24, kPreferredBase);
    Put32(kOptional + 32, 64);  // section alignment
    Put32(kOptional + 36, 64);  // file alignment
    Put32(kOptional + 56, kImageSize);
    Put32(kOptional + 60, 0x200);  // headers
    Put16(kOptional + 68, 11);     // EFI boot service driver
    Put32(kOptional + 108, 16);
    // Directory 5 is the base relocation table; each directory takes 8 bytes, an RVA followed by a
    // size.
    Put32(kOptional + 112 + 5 * 8, kRelocRva);
    Put32(kOptional + 112 + 5 * 8 + 4, 16);
    Section(0, ".text", 0x10, kTextRva, 0x40, kTextFile, 0x60000020);
    // Only 0x40 of the 0x100 bytes in memory come from the file; the loader has to zero the
    // remaining 0xC0.
    Section(1, ".data", 0x100, kDataRva, 0x40, kDataFile, 0xC0000040);
    Section(2, ".reloc", 0x10, kRelocRva, 0x40, kRelocFile, 0x42000040);
    Bytes[kTextFile] = 0xC3;
    Put64(kDataFile + 0, kPreferredBase + kTextRva);
    // Points into the zero-filled tail of .data, so it is valid only as a memory address, not as a
    // file offset.
    Put64(kDataFile + 8, kPreferredBase + kDataRva + 0x80);
    // No relocation covers this byte, so it must arrive unchanged.
    Bytes[kDataFile + 16] = 0x5A;
    // One block for the .data page: two DIR64 entries and one ABSOLUTE pad... padded to 16.
    Put32(kRelocFile, kDataRva & ~0xFFFu);
    Put32(kRelocFile + 4, 16);
    // The top four bits hold the type, 10 for DIR64, and the low twelve the offset in the page.
    // The page is 0 here, so the entries are 0xA240 and 0xA248; with two pad entries and the
    // 8-byte block header that makes 16 bytes.
    Put16(kRelocFile + 8, (10 << 12) | ((kDataRva + 0) & 0xFFF));
    Put16(kRelocFile + 10, (10 << 12) | ((kDataRva + 8) & 0xFFF));
    Put16(kRelocFile + 12, 0);
    Put16(kRelocFile + 14, 0);
  }
};

struct Loaded {
  LoadedImage Image;
  std::vector<UINT8> Memory;
  UINT64 At(UINT32 Rva) const {
    UINT64 Value;
    std::memcpy(&Value, &Memory[Rva], 8);
    return Value;
  }
};

// Address is only the number the image is relocated for; the bytes land in Memory, which is
// indexed by RVA. The 0xEE fill makes a stray write or a missing zero fill visible.
Loaded Load(const CraftedImage &File, UINT64 Address = 0x02001040, UINTN Capacity = 0x1000) {
  Loaded Result;
  Result.Memory.assign(Capacity, 0xEE);
  // The closing 11 is the subsystem the crafted image declares; the refusal cases with 10 and 12
  // depend on it.
  LoadRequest Request{File.Bytes.data(), File.Bytes.size(), Result.Memory.data(),
                      Address,           Capacity,          11};
  Result.Image = LoadPeImage(Request);
  return Result;
}

TEST(PeLoaderTest, PlacesSectionsByVirtualAddressAndRelocates) {
  CraftedImage File;
  Loaded Result = Load(File);
  ASSERT_EQ(Result.Image.Status, LoadStatus::Loaded) << DescribeLoadStatus(Result.Image.Status);
  EXPECT_EQ(Result.Image.Base, 0x02001040u);
  EXPECT_EQ(Result.Image.Size, kImageSize);
  EXPECT_EQ(Result.Image.Entry, 0x02001040u + kTextRva);
  EXPECT_EQ(Result.Image.PreferredBase, kPreferredBase);
  // Only the two DIR64 entries count, not the two ABSOLUTE pads.
  EXPECT_EQ(Result.Image.RelocationsApplied, 2u);
  EXPECT_EQ(Result.Image.SectionCount, 3u);
  EXPECT_EQ(Result.Memory[kTextRva], 0xC3) << ".text copied from its file offset";
  // The delta is negative here and wraps in 64 bits: 0x140000200 becomes 0x02001240.
  EXPECT_EQ(Result.At(kDataRva), 0x02001040u + kTextRva) << "DIR64 moved by the delta";
  EXPECT_EQ(Result.At(kDataRva + 8), 0x02001040u + kDataRva + 0x80);
  EXPECT_EQ(Result.Memory[kDataRva + 16], 0x5A);
  for (UINT32 Rva = kDataRva + 0x40; Rva < kDataRva + 0x100; Rva++) {
    ASSERT_EQ(Result.Memory[Rva], 0) << "zero fill past the raw data at RVA " << Rva;
  }
  EXPECT_EQ(Result.Memory[kImageSize], 0xEE) << "nothing written past SizeOfImage";
}

TEST(PeLoaderTest, AtThePreferredBaseNothingMoves) {
  CraftedImage File;
  Loaded Result = Load(File, kPreferredBase);
  ASSERT_EQ(Result.Image.Status, LoadStatus::Loaded);
  // With a delta of zero the stored address stays 0x140000200.
  EXPECT_EQ(Result.At(kDataRva), kPreferredBase + kTextRva);
}

struct Refusal {
  const char *Case;
  void (*Break)(CraftedImage &);
  LoadStatus Status;
  // Its meaning depends on the status: the rejected field, such as 0x14C, a section index, such as
  // 1 for .data, or an offending address.
  UINT64 Found;
};

// The values are chosen against the valid layout. .data moved to file offset 0x2F0 would end at
// 0x330, past the 0x300-byte file, and 40 section headers would end at 0x788, past the 0x200
// header bytes.
const Refusal kRefusals[] = {
    {"i386 machine", [](CraftedImage &F) { F.Put16(kPe + 4, 0x14C); }, LoadStatus::WrongMachine,
     0x14C},
    {"AArch64 machine", [](CraftedImage &F) { F.Put16(kPe + 4, 0xAA64); }, LoadStatus::WrongMachine,
     0xAA64},
    {"PE32 magic", [](CraftedImage &F) { F.Put16(kOptional, 0x10B); }, LoadStatus::NotPe32Plus,
     0x10B},
    {"EFI application subsystem", [](CraftedImage &F) { F.Put16(kOptional + 68, 10); },
     LoadStatus::WrongSubsystem, 10},
    {"runtime driver subsystem", [](CraftedImage &F) { F.Put16(kOptional + 68, 12); },
     LoadStatus::WrongSubsystem, 12},
    {"HIGHLOW relocation", [](CraftedImage &F) { F.Put16(kRelocFile + 10, (3 << 12) | 0x248); },
     LoadStatus::UnsupportedRelocationType, 3},
    {"relocation target past the image", [](CraftedImage &F) { F.Put32(kRelocFile, 0x1000); },
     LoadStatus::RelocationOutsideImage, 0x1000 + 0x240},
    {"relocation target straddling the end",
     [](CraftedImage &F) {
       F.Put32(kRelocFile, 0);
       // The target starts inside the image at 0x37C, but its eight bytes end at 0x384, past
       // 0x380; checking the start alone would let it through.
       F.Put16(kRelocFile + 8, (10 << 12) | (kImageSize - 4));
     },
     LoadStatus::RelocationOutsideImage, kImageSize - 4},
    {"block longer than the directory", [](CraftedImage &F) { F.Put32(kRelocFile + 4, 24); },
     LoadStatus::BadRelocationBlock, 0},
    {"block shorter than its header", [](CraftedImage &F) { F.Put32(kRelocFile + 4, 4); },
     LoadStatus::BadRelocationBlock, 0},
    {"relocation directory past the image",
     [](CraftedImage &F) { F.Put32(kOptional + 112 + 40, kImageSize - 8); },
     LoadStatus::BadRelocationDirectory, kImageSize - 8},
    {"relocations stripped", [](CraftedImage &F) { F.Put16(kPe + 22, 0x23); },
     LoadStatus::RelocationsStripped, kPreferredBase},
    {"not executable", [](CraftedImage &F) { F.Put16(kPe + 22, 0x20); }, LoadStatus::NotExecutable,
     0x20},
    {"section data past the file", [](CraftedImage &F) { F.Put32(kSections + 40 + 20, 0x2F0); },
     LoadStatus::SectionOutsideFile, 1},
    {"section past SizeOfImage", [](CraftedImage &F) { F.Put32(kSections + 40 + 8, 0x200); },
     LoadStatus::SectionOutsideImage, 1},
    {"section over the headers", [](CraftedImage &F) { F.Put32(kSections + 12, 0x100); },
     LoadStatus::SectionOutsideImage, 0},
    {"entry in .data", [](CraftedImage &F) { F.Put32(kOptional + 16, kDataRva); },
     LoadStatus::EntryOutsideCode, kDataRva},
    {"no MZ", [](CraftedImage &F) { F.Bytes[0] = 'Z'; }, LoadStatus::NoDosSignature, 0},
    {"PE header past the file", [](CraftedImage &F) { F.Put32(0x3C, kFileSize - 8); },
     LoadStatus::HeadersOutsideFile, kFileSize - 8},
    {"no PE signature", [](CraftedImage &F) { F.Bytes[kPe] = 'X'; }, LoadStatus::NoPeSignature, 0},
    {"image larger than the slot", [](CraftedImage &F) { F.Put32(kOptional + 56, 0x2000); },
     LoadStatus::ImageTooLarge, 0x2000},
    {"section table past the headers", [](CraftedImage &F) { F.Put16(kPe + 6, 40); },
     LoadStatus::BadSectionTable, 40},
};

TEST(PeLoaderTest, RefusesWhatTheFirmwareCannotRun) {
  for (const Refusal &Case : kRefusals) {
    // Built anew for each case, because Break alters the image in place.
    CraftedImage File;
    Case.Break(File);
    Loaded Result = Load(File);
    EXPECT_EQ(Result.Image.Status, Case.Status)
        << Case.Case << ": got " << DescribeLoadStatus(Result.Image.Status);
    EXPECT_EQ(Result.Image.Found, Case.Found) << Case.Case;
  }
}

TEST(PeLoaderTest, RefusalLeavesTheDestinationUntouched) {
  CraftedImage File;
  File.Put16(kRelocFile + 10, (3 << 12) | 0x248);
  // The relocation blocks are read from the placed image, so this refusal comes after the
  // copy; every other check comes before any write.
  File.Put16(kPe + 4, 0x14C);
  Loaded Result = Load(File);
  ASSERT_EQ(Result.Image.Status, LoadStatus::WrongMachine);
  // Covers the whole 0x1000-byte capacity, not just the image size.
  for (UINT8 Byte : Result.Memory) {
    ASSERT_EQ(Byte, 0xEE);
  }
}

TEST(PeLoaderTest, RefusesAMisalignedLoadAddress) {
  CraftedImage File;
  // A multiple of 32 but not of 64, the section alignment in the image, which Expected must
  // report.
  Loaded Result = Load(File, 0x02001020);
  EXPECT_EQ(Result.Image.Status, LoadStatus::MisalignedLoadAddress);
  EXPECT_EQ(Result.Image.Expected, 64u);
}

TEST(PeLoaderTest, RefusesTruncatedFiles) {
  CraftedImage File;
  // The cuts fall at different depths: an empty file, one byte short of the complete PE header
  // offset field, inside the optional header, and after the section table but before the declared
  // 0x200 header bytes.
  for (UINTN Size : {UINTN{0}, UINTN{0x3F}, UINTN{0x80}, UINTN{0x1F0}}) {
    CraftedImage Cut = File;
    Cut.Bytes.resize(Size);
    Loaded Result = Load(Cut);
    EXPECT_NE(Result.Image.Status, LoadStatus::Loaded) << "file of " << Size << " bytes";
  }
}

}  // namespace
}  // namespace keru::platform
