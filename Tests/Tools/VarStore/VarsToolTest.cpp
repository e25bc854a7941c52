// keru-vars on files: a seeded store listed with its choice, a blank one, a store after many
// writes, and the files that are no variables file.
#include <Host/VariableStore/VariableStore.h>
#include <Tools/VarStore/VarsTool.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

class VarsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/keru-vars-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Directory = Template;
    File = Directory + "/pc.fd";
  }
  void TearDown() override {
    std::remove(File.c_str());
    rmdir(Directory.c_str());
  }
  int Run(const std::vector<std::string> &Arguments) {
    Out.str("");
    Err.str("");
    return keru::vars::Run(Arguments, Out, Err);
  }
  std::vector<char> Contents() {
    std::ifstream In(File, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  void Write(const std::vector<char> &Bytes) {
    std::ofstream(File, std::ios::binary).write(Bytes.data(), Bytes.size());
  }
  bool Says(const std::ostringstream &Stream, const std::string &Text) {
    return Stream.str().find(Text) != std::string::npos;
  }

  std::string Directory, File;
  std::ostringstream Out, Err;
};

TEST_F(VarsToolTest, ASeededStoreListsItsChoice) {
  ASSERT_EQ(Run({"--seed", "1024x768", File}), 0) << Err.str();
  EXPECT_EQ(Contents().size(), varstore::kPlatformFlashSize);
  ASSERT_EQ(Run({File}), 0) << Err.str();
  EXPECT_TRUE(Says(Out, "\"PlatformConfig\" 7235c51c-0c80-4cab-87ac-3b084a6304b1")) << Out.str();
  EXPECT_TRUE(Says(Out, "attributes 0x7 (non-volatile, boot services, runtime), 8 bytes"))
      << Out.str();
  EXPECT_TRUE(Says(Out, "0000: 00 04 00 00 00 03 00 00")) << Out.str();
  EXPECT_TRUE(Says(Out, "resolution: 1024x768")) << Out.str();
  EXPECT_TRUE(Says(Out, "records: 1 (1 live, 0 obsolete)")) << Out.str();
  EXPECT_TRUE(Says(Out, "last reclaim: none")) << Out.str();
  // Listing never writes the file.
  const std::vector<char> Before = Contents();
  ASSERT_EQ(Run({File}), 0);
  EXPECT_EQ(Contents(), Before);
}

TEST_F(VarsToolTest, ResetBlanksAndMakesTheFile) {
  ASSERT_EQ(Run({"--reset", File}), 0) << Err.str();
  EXPECT_EQ(Contents(), std::vector<char>(varstore::kPlatformFlashSize, '\xFF'));
  ASSERT_EQ(Run({File}), 0);
  EXPECT_TRUE(Says(Out, "a blank store")) << Out.str();
  ASSERT_EQ(Run({"--seed", "800x600", File}), 0);
  ASSERT_EQ(Run({"--reset", File}), 0);
  EXPECT_EQ(Contents(), std::vector<char>(varstore::kPlatformFlashSize, '\xFF'));
}

TEST_F(VarsToolTest, AWellUsedStoreShowsItsFiguresAndRepairs) {
  // A store the core has written many times (here: the same store code over the file's bytes).
  ASSERT_EQ(Run({"--seed", "1024x768", File}), 0);
  std::vector<char> Bytes = Contents();
  FlashDevice Device = {};
  struct Memory {
    static bool Read(void *C, UINT64 O, void *B, UINT64 L) {
      std::memcpy(B, static_cast<char *>(C) + O, L);
      return true;
    }
    static bool Program(void *C, UINT64 O, const void *D, UINT64 L) {
      for (UINT64 I = 0; I < L; ++I)
        static_cast<UINT8 *>(C)[O + I] &= static_cast<const UINT8 *>(D)[I];
      return std::memcmp(static_cast<char *>(C) + O, D, L) == 0;
    }
    static bool Erase(void *C, UINT64 O) {
      std::memset(static_cast<char *>(C) + O - O % 4096, 0xFF, 4096);
      return true;
    }
  };
  Device = {Bytes.data(), Bytes.size(), 4096, Memory::Read, Memory::Program, Memory::Erase};
  varstore::Store Store = {};
  ASSERT_TRUE(varstore::Initialize(&Store, Device, nullptr, nullptr));
  const EFI_GUID Guid = {
      0x7235c51c, 0x0c80, 0x4cab, {0x87, 0xac, 0x3b, 0x08, 0x4a, 0x63, 0x04, 0xb1}};
  for (UINT32 Width = 1; Width <= 1000; ++Width) {
    const UINT32 Choice[2] = {Width, 600};
    ASSERT_EQ(varstore::SetVariable(&Store, u"PlatformConfig", &Guid, 7, sizeof(Choice), Choice),
              EFI_SUCCESS);
  }
  Write(Bytes);
  ASSERT_EQ(Run({File}), 0) << Err.str();
  EXPECT_TRUE(Says(Out, "resolution: 1000x600")) << Out.str();
  EXPECT_TRUE(Says(Out, "last reclaim: number 1")) << Out.str();
  EXPECT_FALSE(Says(Out, "would repair")) << Out.str();
  // A record header cut short: the listing says what a start would do about it.
  const size_t Free = varstore::kPlatformFlashSize / 2 * Store.ActiveArea + Store.FreeOffset;
  Bytes[Free] = static_cast<char>(0xFE);
  Bytes[Free + 2] = 30;
  Write(Bytes);
  ASSERT_EQ(Run({File}), 0) << Err.str();
  EXPECT_TRUE(Says(Out, "a start would repair")) << Out.str();
}

TEST_F(VarsToolTest, FilesThatAreNoVariablesFileGetAClearError) {
  struct Case {
    const char *What;
    std::vector<char> Bytes;
    const char *Message;
  };
  // The first 1000 bytes of a store as the tool writes it.
  ASSERT_EQ(Run({"--seed", "1024x768", File}), 0) << Err.str();
  std::vector<char> Truncated = Contents();
  Truncated.resize(1000);
  const Case Cases[] = {
      {"not a store", std::vector<char>(varstore::kPlatformFlashSize, 'x'), "not a variable store"},
      {"truncated", Truncated, "truncated: 1000 bytes of a 131072-byte variables file"},
      {"wrong size", std::vector<char>(4096, '\xFF'), "wrong size: 4096 bytes"},
      {"empty", {}, "wrong size: 0 bytes"},
  };
  for (const Case &Each : Cases) {
    Write(Each.Bytes);
    EXPECT_EQ(Run({File}), 1) << Each.What;
    EXPECT_TRUE(Says(Err, Each.Message)) << Each.What << ": " << Err.str();
  }
  // Writing refuses a file of another size, which may be something else entirely.
  Write(std::vector<char>(4096, 'x'));
  EXPECT_EQ(Run({"--reset", File}), 1);
  EXPECT_EQ(Run({"--seed", "1024x768", File}), 1);
  EXPECT_EQ(Contents().size(), 4096u);
  EXPECT_EQ(Run({Directory + "/absent.fd"}), 1);
  EXPECT_TRUE(Says(Err, "cannot read it")) << Err.str();
  EXPECT_EQ(Run({"--seed", "wide", File}), 2);
  EXPECT_EQ(Run({"--seed", "0x768", File}), 2);
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"--frobnicate", File}), 2);
}

}  // namespace
