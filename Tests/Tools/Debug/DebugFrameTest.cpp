// The frame section and the ELF file as an independent reader (llvm-dwarfdump) sees them,
// and the renaming of linkage names in an abbreviation table.
#include <DebugFile.h>
#include <DebugFrame.h>
#include <ElfFile.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <unistd.h>

namespace {

using namespace keru::tools;

// Checks the debug writers against outside knowledge instead of their own reader. Frame rows go
// through BuildDebugFrame and WriteElf into a temporary file, and the text that the LLVM tools
// print for it is searched for the expected rows and symbols. Register numbers in the rows, like
// these constants, use the x86 encoding, which DwarfRegister maps to DWARF's. The abbreviation
// tables are written out by hand, so every changed byte can be named by its offset.
constexpr unsigned kRbx = 3, kRsi = 6, kR12 = 12;

std::string CommandOutput(const std::string &Command) {
  std::string Output;
  // The deleter closes the pipe on every return, and unique_ptr skips it when popen gave null.
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) {
    return Output;
  }
  std::array<char, 4096> Buffer;
  while (std::size_t Count = std::fread(Buffer.data(), 1, Buffer.size(), Pipe.get())) {
    Output.append(Buffer.data(), Count);
  }
  return Output;
}

// Rows are given as offsets from Start and stored as absolute addresses; End is exclusive. A rule
// holds the base register, the CFA's offset from it, and where saved registers lie relative to the
// CFA.
FunctionFrames Function(std::uint64_t Start, std::uint64_t Size,
                        std::vector<std::pair<std::uint64_t, FrameRule>> Rows) {
  FunctionFrames Frames;
  Frames.Start = Start;
  Frames.End = Start + Size;
  for (auto &[Offset, Rule] : Rows) {
    Frames.Rows.emplace_back(Start + Offset, Rule);
  }
  return Frames;
}

// The first function's rows are 1, 0x3F, 0x100, 1 and 0x7F bytes apart, the second's 0x20000. The
// 6-bit advance reaches 0x3F, so the others need the 1-, 2- and 4-byte forms.
TEST(DebugFrameTest, ReadsBackAsWritten) {
#if !defined(KERU_LLVM_DWARFDUMP) || !defined(KERU_LLVM_READELF)
  GTEST_SKIP() << "llvm-dwarfdump-14 or llvm-readelf-14 not found";
#else
  // Every advance size, a switch to a frame pointer above the CFA, and a restore.
  const std::vector<FunctionFrames> Functions = {
      Function(0x140001000, 0x200,
               {{0x000, {4, 8, {}}},
                {0x001, {4, 16, {{kRsi, -16}}}},
                {0x040, {4, 64, {{kRsi, -16}}}},
                {0x140, {5, 16, {{kRsi, -16}}}},
                {0x141, {5, -32, {}}},
                {0x1C0, {4, 8, {}}}}),
      Function(0x140100000, 0x30000,
               {{0x0, {4, 8, {}}}, {0x20000, {4, 24, {{kR12, -16}, {kRbx, -24}}}}}),
      Function(0x140200000, 0x10, {}),  // a function that could not be followed: no FDE
  };
  std::vector<ElfSection> Sections(2);
  // A NOBITS section has an address and a size but no bytes in the file. It becomes section 1,
  // after ELF's null section, which is the index the symbols below refer to.
  Sections[0] = {".text", kElfNobits, kElfAlloc | kElfExecute, 0x140001000, 0x300000, {}};
  Sections[1] = {".debug_frame", kElfProgbits, 0, 0, 0, BuildDebugFrame(Functions)};
  const std::vector<std::uint8_t> Elf =
      WriteElf(Sections, {{"First", 0x140001000, 0x200, 1, true, true},
                          {"Second", 0x140100000, 0x30000, 1, true, false}});
  const std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("keru-frames-" + std::to_string(getpid()) + ".elf");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the tools open it.
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Elf.data()), static_cast<std::streamsize>(Elf.size()));
  const std::string Frames =
      CommandOutput(std::string(KERU_LLVM_DWARFDUMP) + " --debug-frame " + Path.string());
  const std::string Symbols =
      CommandOutput(std::string(KERU_LLVM_READELF) + " -s " + Path.string());
  std::filesystem::remove(Path);

  for (const char *Row : {
           "0x140001000: CFA=RSP+8: RIP=[CFA-8]",
           "0x140001001: CFA=RSP+16: RSI=[CFA-16], RIP=[CFA-8]",
           "0x140001040: CFA=RSP+64: RSI=[CFA-16], RIP=[CFA-8]",
           "0x140001140: CFA=RBP+16: RSI=[CFA-16], RIP=[CFA-8]",
           "0x140001141: CFA=RBP-32: RIP=[CFA-8]",
           "0x1400011c0: CFA=RSP+8: RIP=[CFA-8]",
           "0x140120000: CFA=RSP+24: RBX=[CFA-24], R12=[CFA-16], RIP=[CFA-8]",
       }) {
    EXPECT_NE(Frames.find(Row), std::string::npos) << Row << "\n" << Frames;
  }
  EXPECT_EQ(Frames.find("140200000"), std::string::npos) << "no FDE without rows";
  EXPECT_EQ(Frames.find("error"), std::string::npos) << Frames;
  EXPECT_TRUE(std::regex_search(Symbols, std::regex("512 FUNC +GLOBAL +DEFAULT +1 First")))
      << Symbols;
  EXPECT_TRUE(std::regex_search(Symbols, std::regex("196608 FUNC +LOCAL +DEFAULT +1 Second")))
      << Symbols;
#endif
}

TEST(DebugFrameTest, MapsX86RegistersToDwarf) {
  // RAX RCX RDX RBX RSP RBP RSI RDI R8..R15
  const unsigned Expected[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
  for (unsigned Register = 0; Register < 16; ++Register) {
    EXPECT_EQ(DwarfRegister(Register), Expected[Register]) << "x86 register " << Register;
  }
}

TEST(DropLinkageNamesTest, RenamesOnlyTheAttribute) {
  std::vector<std::uint8_t> Table = {
      // table 1
      0x01,
      0x11,
      0x01,  // code 1, compile unit, children
      0x03,
      0x0E,  //   name, strp
      0x6E,
      0x0E,  //   linkage name, strp
      0x00,
      0x00,
      0x02,
      0x2E,
      0x00,  // code 2, subprogram
      0x6E,
      0x0E,  //   linkage name
      0x1C,
      0x21,
      0xEE,
      0x00,  //   const value, implicit_const 0x6E (a value, not an attribute)
      0x3F,
      0x19,  //   external, flag_present
      0x00,
      0x00,
      0x00,  // end of table 1
      // table 2
      0x01,
      0x34,
      0x00,  // code 1, variable
      0x6E,
      0x0E,
      0x00,
      0x00,
      0x00,
  };
  std::vector<std::uint8_t> Expected = Table;
  // Offsets of the three 0x6E attribute codes. The implicit constant at 16 must be skipped as a
  // value: read as an attribute, EE 00 also decodes to 0x6E. The third offset lies in table 2, so
  // the end of table 1 must not stop the pass.
  for (std::size_t At : {5u, 12u, 26u}) {
    Expected[At] = 0x5A;  // description
  }
  DropLinkageNames(Table);
  EXPECT_EQ(Table, Expected);

  std::vector<std::uint8_t> Truncated = {0x01, 0x2E, 0x00, 0x6E};  // cut off: left alone
  DropLinkageNames(Truncated);
  EXPECT_EQ(Truncated, (std::vector<std::uint8_t>{0x01, 0x2E, 0x00, 0x6E}));
}

}  // namespace
