// The debugger's view of the built images: the decoder agrees with llvm-objdump on every
// instruction of every function, every compiled function is followed, and the debug file's
// sections have the sizes of the image's.
#include <DebugFile.h>
#include <PeImage.h>
#include <Symbols.h>
#include <X86Decoder.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace keru::tools;

// Runs the debug tools over real built images, each paired with a twin that carries the debug
// information. The fixture loads the pairs and skips its tests if there are none. One test
// compares instruction addresses with an llvm-objdump listing, one checks that stack frames could
// be followed, and one reads the section headers of the generated ELF file back with a small
// parser of its own. Code and addresses come from the twin, section sizes from the image.
struct Built {
  std::string Name;
  PeImage Image;
  PeImage Twin;
  std::string TwinPath;
};

std::vector<Built> BuiltImages() {
  std::vector<Built> Found;
#ifdef KERU_IMAGE_DIR
  for (const char *Name : {"relayhub", "traillog", "wakeboot", "cfgpanel"}) {
    const std::filesystem::path Dir(KERU_IMAGE_DIR);
    const std::string ImagePath = (Dir / (std::string(Name) + ".efi")).string();
    const std::string TwinPath = (Dir / "debug" / (std::string(Name) + ".efi")).string();
    ParseResult Image = ReadPeFile(ImagePath);
    ParseResult Twin = ReadPeFile(TwinPath);
    // A pair counts only if both files parse; otherwise it is left out, and the tests run on the
    // remaining images.
    if (Image.Image && Twin.Image) {
      Found.push_back({Name, std::move(*Image.Image), std::move(*Twin.Image), TwinPath});
    }
  }
#endif
  return Found;
}

std::string CommandOutput(const std::string &Command) {
  std::string Output;
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::array<char, 65536> Buffer;
  while (Pipe && std::fgets(Buffer.data(), Buffer.size(), Pipe.get()) != nullptr) {
    Output += Buffer.data();
  }
  return Output;
}

class ImageFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Images = BuiltImages();
    // A skip in SetUp also keeps the test body from running, so the loops below have at least one
    // image.
    if (Images.empty()) {
      GTEST_SKIP() << "no built images with debug twins (KERU_IMAGE_DIR)";
    }
  }
  std::vector<Built> Images;
};

TEST_F(ImageFramesTest, DecoderAgreesWithLlvmObjdump) {
#ifndef KERU_LLVM_OBJDUMP
  GTEST_SKIP() << "llvm-objdump-14 not found";
#else
  // Takes the address and the mnemonic. The colon must directly follow the hex digits, so a label
  // line such as "0000000140001000 <name>:" does not match.
  const std::regex Line(R"(^\s*([0-9a-f]+):\s+(\S+))");
  for (const Built &Each : Images) {
    const std::string Listing =
        CommandOutput(std::string(KERU_LLVM_OBJDUMP) + " -d --no-show-raw-insn " + Each.TwinPath);
    std::map<std::uint64_t, std::string> Theirs;  // address -> mnemonic
    std::istringstream Lines(Listing);
    for (std::string Text; std::getline(Lines, Text);) {
      std::smatch Match;
      if (std::regex_search(Text, Match, Line)) {
        Theirs[std::stoull(Match[1], nullptr, 16)] = Match[2];
      }
    }
    ASSERT_FALSE(Theirs.empty()) << Each.Name << ": no listing";
    for (const CodeFunction &Function : FindFunctions(Each.Twin)) {
      // Function addresses are absolute while Read takes an offset from the image base:
      // 0x140001000 with base 0x140000000 reads at 0x1000.
      const auto Code =
          Each.Twin.Read(static_cast<std::uint32_t>(Function.Start - Each.Twin.ImageBase),
                         static_cast<std::uint32_t>(Function.End - Function.Start));
      ASSERT_TRUE(Code);
      std::set<std::uint64_t> Mine;
      for (std::size_t Offset = 0; Offset < Code->size();) {
        const auto I = DecodeInstruction(std::span(*Code).subspan(Offset), Function.Start + Offset);
        // No failure is reported here: the addresses after this point stay out of Mine, and the
        // comparison below reports those that llvm-objdump lists.
        if (!I) {
          break;
        }
        Mine.insert(Function.Start + Offset);
        Offset += I->Length;
      }
      // Compares both ways. An address only in the listing fails in the loop; matched ones are
      // erased, so what remains in Mine was seen by the decoder alone. With 0x10 and 0x13 listed
      // but 0x10 and 0x12 decoded, 0x13 fails here and 0x12 is left over. Mnemonics serve the
      // message and are not compared.
      for (auto At = Theirs.lower_bound(Function.Start);
           At != Theirs.end() && At->first < Function.End; ++At) {
        EXPECT_TRUE(Mine.contains(At->first))
            << Each.Name << " " << Function.Name << ": llvm-objdump has " << At->second << " at 0x"
            << std::hex << At->first << ", the decoder no instruction there";
        Mine.erase(At->first);
      }
      EXPECT_TRUE(Mine.empty()) << Each.Name << " " << Function.Name << ": the decoder has "
                                << Mine.size() << " instructions that llvm-objdump has not, from 0x"
                                << std::hex << (Mine.empty() ? 0 : *Mine.begin());
    }
  }
#endif
}

TEST_F(ImageFramesTest, EveryFunctionButAStackSwitchIsFollowed) {
  for (const Built &Each : Images) {
    // An empty string means that the two files belong together; the debug file is built from both,
    // so a mismatch ends the test first.
    ASSERT_EQ(TwinMismatch(Each.Image, Each.Twin), "") << Each.Name;
    const DebugFile File = BuildDebugFile(Each.Image, Each.Twin);
    ASSERT_FALSE(File.Functions.empty()) << Each.Name;
    // Functions and Frames run in parallel: the same index means the same function.
    for (std::size_t Index = 0; Index < File.Functions.size(); ++Index) {
      const std::string &Problem = File.Frames[Index].Problem;
      // Only code that moves to another stack (mov rsp, ...) cannot be described.
      EXPECT_TRUE(Problem.empty() || Problem.rfind("the stack pointer is lost", 0) == 0)
          << Each.Name << " " << File.Functions[Index].Name << ": " << Problem;
    }
  }
}

// Section headers of an ELF64 file: name -> {address, size}.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ElfSections(
    const std::vector<std::uint8_t> &Elf) {
  // Copies Size bytes into a zeroed 64-bit value, which reads little-endian fields on a
  // little-endian host. The at() call throws on a field past the end.
  auto Get = [&](std::size_t At, unsigned Size) {
    std::uint64_t Value = 0;
    (void)Elf.at(At + Size - 1);  // in bounds
    std::memcpy(&Value, &Elf[At], Size);
    return Value;
  };
  const std::uint64_t Table = Get(0x28, 8);
  const unsigned Count = static_cast<unsigned>(Get(0x3C, 2));
  const unsigned Names = static_cast<unsigned>(Get(0x3E, 2));
  // Section names are offsets into a string table, itself a section, so its file offset is needed
  // first. Headers are 64 bytes: that of section 2 starts at Table + 128, with its address at +
  // 144 and its size at + 160.
  const std::uint64_t NamesAt = Get(Table + Names * 64 + 24, 8);
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Sections;
  // Entry 0 is ELF's reserved null section.
  for (unsigned Index = 1; Index < Count; ++Index) {
    const std::size_t Header = Table + Index * 64;
    const char *Name = reinterpret_cast<const char *>(&Elf.at(NamesAt + Get(Header, 4)));
    Sections[Name] = {Get(Header + 16, 8), Get(Header + 32, 8)};
  }
  return Sections;
}

TEST_F(ImageFramesTest, DebugFileSectionsSitAtTheTwinsAddressesWithTheImagesSizes) {
  for (const Built &Each : Images) {
    const DebugFile File = BuildDebugFile(Each.Image, Each.Twin);
    const auto Sections = ElfSections(File.Elf);
    for (const char *Name : {".text", ".data"}) {
      const Section *Mine = Each.Image.SectionNamed(Name);
      const Section *Twins = Each.Twin.SectionNamed(Name);
      ASSERT_TRUE(Mine && Twins && Sections.contains(Name)) << Each.Name << " " << Name;
      // PE section addresses are relative to the image base, ELF ones here are absolute.
      EXPECT_EQ(Sections.at(Name).first, Each.Twin.ImageBase + Twins->VirtualAddress);
      EXPECT_EQ(Sections.at(Name).second, Mine->VirtualSize) << Each.Name << " " << Name;
    }
    EXPECT_TRUE(Sections.contains(".debug_info") && Sections.contains(".debug_line") &&
                Sections.contains(".debug_frame") && Sections.contains(".symtab"))
        << Each.Name;
  }
}

}  // namespace
