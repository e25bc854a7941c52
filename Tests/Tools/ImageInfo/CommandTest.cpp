// The imageinfo command: what it prints and its exit status for good, departing and
// unreadable files.
#include "PeFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using keru::test::PeFixture;

// Runs the imageinfo program as a child process on files written to a scratch directory and judges
// it by its exit status and printed text. Each test builds a PE image from PeFixture, alters its
// bytes where needed, writes it through the fixture class and passes the path to RunImageInfo. The
// statuses told apart are 0 for the required form, 1 for a departure from it, 2 for a file that
// cannot be read as an image, and 64 for a wrong command line.
struct Outcome {
  // The exit code, or -1 if the child did not exit normally.
  int Status;
  std::string Text;  // standard output and error
};

// Arguments go through the shell, which splits them at spaces; that is how one string can carry
// several files. 2>&1 puts error messages into the same text as the report.
Outcome RunImageInfo(const std::string &Arguments) {
  const std::string Command = std::string(KERU_IMAGEINFO) + " " + Arguments + " 2>&1";
  // The deleter closes the pipe if appending to the text throws.
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
  Outcome Result{-1, {}};
  std::array<char, 4096> Buffer;
  while (std::size_t Count = std::fread(Buffer.data(), 1, Buffer.size(), Pipe.get())) {
    Result.Text.append(Buffer.data(), Count);
  }
  // The status is only available from pclose, so the pipe is released first; otherwise the deleter
  // would close it a second time.
  const int Raw = pclose(Pipe.release());
  // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256 and
  // WEXITSTATUS turns it back into 1.
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Result;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files.
    Dir = std::filesystem::temp_directory_path() / ("keru-imageinfo-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // The temporary stream is destroyed at the end of its statement, so the file is closed before
  // the path is handed out. Directories in Name must exist already, because ofstream creates none.
  std::string Write(const std::string &Name, const std::vector<std::uint8_t> &Bytes) {
    const std::filesystem::path Path = Dir / Name;
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    return Path.string();
  }

  std::filesystem::path Dir;
};

TEST_F(CommandTest, DescribesAnImageOfTheRequiredForm) {
  const std::string Image = Write("module.efi", PeFixture().Bytes);
  const Outcome Result = RunImageInfo(Image);
  EXPECT_EQ(Result.Status, 0) << Result.Text;
  // Each string is searched for on its own, so the order of the lines is not tested.
  for (const char *Line :
       {"machine       x86-64 (0x8664)", "subsystem     11, EFI boot service driver",
        "alignment     sections 64, file 64", "entry point   0x1C0 (.text+0x0)  (no debug twin:",
        "relocations   3 DIR64 in 1 block, 1 ABSOLUTE padding entry",
        "publishes     PPI            EFI_PEI_RSC_HANDLER_PPI", "form          ok"}) {
    EXPECT_NE(Result.Text.find(Line), std::string::npos) << Line << "\n" << Result.Text;
  }
}

TEST_F(CommandTest, ExitsWithOneWhenTheFormIsNotMet) {
  PeFixture Fixture;
  // Overwrites the two-byte subsystem field with 10, an EFI application. The file stays a readable
  // image, hence status 1 and not 2.
  Fixture.Put(PeFixture::kSubsystem, 10, 2);
  const Outcome Result = RunImageInfo(Write("application.efi", Fixture.Bytes));
  EXPECT_EQ(Result.Status, 1) << Result.Text;
  EXPECT_NE(Result.Text.find("form          NOT the required form:\n"), std::string::npos)
      << Result.Text;
  EXPECT_NE(Result.Text.find("- subsystem is 10; required 11"), std::string::npos) << Result.Text;
}

TEST_F(CommandTest, ExitsWithTwoForAFileThatIsNoImage) {
  const std::string Good = Write("module.efi", PeFixture().Bytes);
  const std::string Text = Write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  std::vector<std::uint8_t> Cut = PeFixture().Bytes;
  Cut.resize(400);  // into the section table
  const std::string Truncated = Write("cut.efi", Cut);
  const Outcome Result =
      RunImageInfo(Good + " " + Text + " " + Truncated + " " + (Dir / "missing.efi").string());
  // One good file and three bad ones: the worst result sets the status, while every file still
  // gets its own line or report.
  EXPECT_EQ(Result.Status, 2) << Result.Text;
  EXPECT_NE(Result.Text.find("form          ok"), std::string::npos)
      << "the good one is still described";
  EXPECT_NE(Result.Text.find(Text + ": not a PE image: no MZ signature"), std::string::npos)
      << Result.Text;
  EXPECT_NE(Result.Text.find(Truncated + ": truncated: the table of 3 section headers"),
            std::string::npos)
      << Result.Text;
  EXPECT_NE(Result.Text.find("missing.efi: no such file"), std::string::npos) << Result.Text;
}

TEST_F(CommandTest, NamesTheEntryFromATwinAndRefusesAStaleOne) {
  const std::string Image = Write("module.efi", PeFixture().Bytes);
  std::filesystem::create_directories(Dir / "debug");
  PeFixture Twin;
  // Shifting the twin's sections makes its addresses differ from the image's, so the name can only
  // be found through the offset in the section, here .text+0x0.
  Twin.MoveSections(0x100);
  Twin.AddSymbols({{"ModuleEntry", 0, 1, true}});
  Write("debug/module.efi", Twin.Bytes);
  Outcome Result = RunImageInfo(Image);
  EXPECT_NE(Result.Text.find("entry point   0x1C0 (.text+0x0)  ModuleEntry"), std::string::npos)
      << Result.Text;

  // Moves the twin's entry 8 bytes on, while the image's entry stays at the start of .text.
  Twin.Put(PeFixture::kEntryPoint, Twin.Get32(PeFixture::kEntryPoint) + 8, 4);
  Write("debug/module.efi", Twin.Bytes);
  Result = RunImageInfo(Image);
  EXPECT_NE(Result.Text.find("does not belong to this image: its entry point is elsewhere"),
            std::string::npos)
      << Result.Text;
  EXPECT_EQ(Result.Status, 0) << "a stale twin is no fault of the image";
}

TEST_F(CommandTest, RefusesAWrongCommandLine) {
  EXPECT_EQ(RunImageInfo("").Status, 64);
  EXPECT_EQ(RunImageInfo("--bogus x.efi").Status, 64);
  // One twin cannot serve two images.
  EXPECT_EQ(RunImageInfo("--twin t.efi a.efi b.efi").Status, 64);
}

}  // namespace
