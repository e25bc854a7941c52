// ASCII length, bounded length and bounded compare, with the length limit of 1,000,000.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseLib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using keru::test::ConsistsOfAssertions;
using keru::test::MachineTest;

constexpr const char *kStringPath = "MdePkg/Library/BaseLib/String";

constexpr const char *kLengthNull = "String != ((void *) 0)";
constexpr const char *kLengthLimit = "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength";
constexpr const char *kCompareLength = "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength";

constexpr UINTN kLimit = 1000000;

// Bytes placed flush against an inaccessible page: reading one byte past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::string &Bytes) {
    PageSize = static_cast<UINTN>(sysconf(_SC_PAGESIZE));
    Mapping = static_cast<UINT8 *>(
        mmap(nullptr, 2 * PageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Mapping, MAP_FAILED);
    EXPECT_EQ(mprotect(Mapping + PageSize, PageSize, PROT_NONE), 0);
    Start = Mapping + PageSize - Bytes.size();
    std::memcpy(Start, Bytes.data(), Bytes.size());
  }
  ~GuardedBytes() { munmap(Mapping, 2 * PageSize); }
  const CHAR8 *Chars() const { return reinterpret_cast<const CHAR8 *>(Start); }

 private:
  UINTN PageSize = 0;
  UINT8 *Mapping = nullptr;
  UINT8 *Start = nullptr;
};

class StringTest : public MachineTest {};

TEST_F(StringTest, LengthAndSizeCountToTheTerminator) {
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("KERU Settings"), 13u);
  EXPECT_EQ(AsciiStrSize(""), 1u);
  EXPECT_EQ(AsciiStrSize("KERU Settings"), 14u);
  // Terminated right before the guard page: nothing past the terminator is read.
  GuardedBytes Text(std::string("MainFormState", 14));
  EXPECT_EQ(AsciiLength(Text.Chars()), 13u);
}

TEST_F(StringTest, LengthAcceptsTheLimitAndStopsOneBeyond) {
  const std::string AtLimit(kLimit, 'a');
  EXPECT_EQ(AsciiLength(AtLimit.c_str()), kLimit);
  EXPECT_EQ(Machine().DeadLoops, 0u);

  const std::string Beyond(kLimit + 1, 'a');
  EXPECT_ASSERTION(AsciiLength(Beyond.c_str()), kStringPath, kLengthLimit);
}

TEST_F(StringTest, ReleasedLengthCheckReportsEveryCharacterAndKeepsCounting) {
  Machine().ReleaseDeadLoop = true;
  const std::string Beyond(kLimit + 3, 'a');
  EXPECT_EQ(AsciiLength(Beyond.c_str()), kLimit + 3);
  EXPECT_EQ(Machine().DeadLoops, 3u);
  EXPECT_TRUE(ConsistsOfAssertions(Console(), kStringPath, kLengthLimit, 3)) << Console();
}

TEST_F(StringTest, LengthOfNullFails) {
  EXPECT_ASSERTION(AsciiLength(nullptr), kStringPath, kLengthNull);
  EXPECT_ASSERTION(AsciiStrSize(nullptr), kStringPath, kLengthNull);
}

TEST_F(StringTest, BoundedLengthNeverReadsPastMaxChars) {
  GuardedBytes Unterminated("ABCDE");
  EXPECT_EQ(AsciiStrnLenS(Unterminated.Chars(), 5), 5u);
  EXPECT_EQ(AsciiStrnLenS(Unterminated.Chars(), 3), 3u);
  GuardedBytes Short(std::string("AB\0DE", 5));
  EXPECT_EQ(AsciiStrnLenS(Short.Chars(), 5), 2u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 5), 0u);
  // MaxChars 0 reads nothing at all.
  EXPECT_EQ(AsciiStrnLenS(reinterpret_cast<const CHAR8 *>(0x10), 0), 0u);
  EXPECT_EQ(Machine().DeadLoops, 0u);
}

struct CompareCase {
  const char *First;
  const char *Second;
  UINTN Length;
  INTN Expected;
};

TEST_F(StringTest, CompareNStopsAtLengthTerminatorOrDifference) {
  const CompareCase Cases[] = {
      {"Commit Changes", "Commit", 6, 0},      // a prefix of Length characters agrees
      {"Commit Changes", "Commit", 10, ' '},   // the second string ends first
      {"Commit", "Commit Changes", 10, -' '},  // the first string ends first
      {"abc", "abd", 3, 'c' - 'd'},
      {"abc", "abd", 2, 0},
      {"abc", "abc", 100, 0},  // a common terminator before Length
      {"", "", 5, 0},
      {"b", "a", 1, 1},
  };
  for (const CompareCase &Case : Cases) {
    EXPECT_EQ(AsciiCompareN(Case.First, Case.Second, Case.Length), Case.Expected)
        << '"' << Case.First << "\" vs \"" << Case.Second << "\", " << Case.Length;
  }
  // Length 0 returns before the checks and reads nothing.
  EXPECT_EQ(AsciiCompareN(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Machine().DeadLoops, 0u);
}

TEST_F(StringTest, CompareNChecksBothStringsThenLength) {
  EXPECT_ASSERTION(AsciiCompareN(nullptr, "a", 1), kStringPath, kLengthNull);
  EXPECT_ASSERTION(AsciiCompareN("a", nullptr, 1), kStringPath, kLengthNull);
  const std::string Long(kLimit + 1, 'a');
  EXPECT_ASSERTION(AsciiCompareN(Long.c_str(), "a", 1), kStringPath, kLengthLimit);
  EXPECT_ASSERTION(AsciiCompareN("abc", "abd", kLimit + 1), kStringPath, kCompareLength);
}

TEST_F(StringTest, ReleasedCompareLengthCheckStillCompares) {
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(AsciiCompareN("abc", "abd", kLimit + 1), 'c' - 'd');
  EXPECT_EQ(AsciiCompareN("abc", "abc", kLimit + 1), 0);
  EXPECT_EQ(Machine().DeadLoops, 2u);
  EXPECT_TRUE(ConsistsOfAssertions(Console(), kStringPath, kCompareLength, 2)) << Console();
}

}  // namespace
