// Block copy, compare and clear: overlap in both directions, exact extents, zero lengths
// and the range checks at the top of the address space.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseMemoryLib.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using keru::test::ConsistsOfAssertions;
using keru::test::MachineTest;
using keru::test::RunUntilDeadLoop;

constexpr const char *kCopyPath = "MdePkg/Library/BaseMemoryLibRepStr/CopyMemWrapper";
constexpr const char *kComparePath = "MdePkg/Library/BaseMemoryLibRepStr/CompareMemWrapper";
constexpr const char *kZeroPath = "MdePkg/Library/BaseMemoryLibRepStr/ZeroMemWrapper";

constexpr const char *kDestinationRange =
    "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)";
constexpr const char *kSourceRange =
    "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)";

// Addresses that no access may touch: the first page is never mapped, and the top of the
// address space is not user memory.
void *const kUnmapped = reinterpret_cast<void *>(0x10);
void *const kUnmappedOther = reinterpret_cast<void *>(0x20);
void *const kTopByte = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFFFULL);
void *const kTopTwoBytes = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFFEULL);

// A distinct, recognisable value for every byte.
std::vector<UINT8> Pattern(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  for (UINTN Index = 0; Index < Size; ++Index) {
    Bytes[Index] = static_cast<UINT8>(Index * 7 + 3);
  }
  return Bytes;
}

class MemoryTest : public MachineTest {};

TEST_F(MemoryTest, CopyOverlappingUpwardDoesNotSmear) {
  std::vector<UINT8> Bytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  EXPECT_EQ(MemoryCopy(Bytes.data() + 1, Bytes.data(), 10), Bytes.data() + 1);
  EXPECT_EQ(Bytes, (std::vector<UINT8>{10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21}));
}

TEST_F(MemoryTest, CopyOverlappingDownward) {
  std::vector<UINT8> Bytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  EXPECT_EQ(MemoryCopy(Bytes.data(), Bytes.data() + 1, 10), Bytes.data());
  EXPECT_EQ(Bytes, (std::vector<UINT8>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 21}));
}

// Every length around the quadword boundaries at every displacement, overlapping in both
// directions and apart, against memmove; bytes outside the destination stay as they were.
TEST_F(MemoryTest, CopySweepMatchesMemmove) {
  constexpr UINTN kSize = 160;
  constexpr INTN kBase = 56;
  for (UINTN Length = 0; Length <= 40; ++Length) {
    for (INTN Shift = -48; Shift <= 48; ++Shift) {
      std::vector<UINT8> Actual = Pattern(kSize);
      std::vector<UINT8> Expected = Actual;
      UINT8 *Source = Actual.data() + kBase;
      UINT8 *Destination = Source + Shift;
      std::memmove(Expected.data() + kBase + Shift, Expected.data() + kBase, Length);
      EXPECT_EQ(MemoryCopy(Destination, Source, Length), Destination);
      ASSERT_EQ(Actual, Expected) << "Length " << Length << ", shift " << Shift;
    }
  }
}

TEST_F(MemoryTest, ZeroSweepClearsExactlyLengthBytes) {
  for (UINTN Offset = 0; Offset < 8; ++Offset) {
    for (UINTN Length = 0; Length <= 40; ++Length) {
      std::vector<UINT8> Bytes(64, 0xAA);
      EXPECT_EQ(MemoryZero(Bytes.data() + Offset, Length), Bytes.data() + Offset);
      for (UINTN Index = 0; Index < Bytes.size(); ++Index) {
        const bool Cleared = Index >= Offset && Index < Offset + Length;
        ASSERT_EQ(Bytes[Index], Cleared ? 0x00 : 0xAA)
            << "offset " << Offset << ", length " << Length << ", byte " << Index;
      }
    }
  }
}

TEST_F(MemoryTest, ZeroLengthTouchesNothing) {
  EXPECT_EQ(MemoryCopy(kUnmapped, kUnmappedOther, 0), kUnmapped);
  EXPECT_EQ(MemoryZero(kUnmapped, 0), kUnmapped);
  EXPECT_EQ(MemoryCompare(kUnmapped, kUnmappedOther, 0), 0);
  // The zero length comes before the checks: null and the top of memory pass.
  EXPECT_EQ(MemoryCopy(nullptr, kTopByte, 0), nullptr);
  EXPECT_EQ(MemoryZero(nullptr, 0), nullptr);
  EXPECT_EQ(MemoryCompare(nullptr, kTopByte, 0), 0);
  EXPECT_EQ(Machine().DeadLoops, 0u);
}

TEST_F(MemoryTest, SamePointerReturnsWithoutAccess) {
  EXPECT_EQ(MemoryCompare(kUnmapped, kUnmapped, 16), 0);
  // The copy's range checks come first; two bytes at 0xFF..FE fit below the top.
  EXPECT_EQ(MemoryCopy(kTopTwoBytes, kTopTwoBytes, 2), kTopTwoBytes);
  EXPECT_EQ(Machine().DeadLoops, 0u);
}

struct CompareCase {
  const char *Name;
  std::vector<UINT8> Destination;
  std::vector<UINT8> Source;
  UINTN Length;
  INTN Expected;
};

TEST_F(MemoryTest, CompareResultsFromFirstDifference) {
  const CompareCase Cases[] = {
      {"equal", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0},
      {"unsigned low minus high", {7, 0x01, 0xFF}, {7, 0xFF, 0x01}, 3, -254},
      {"unsigned high minus low", {7, 0xFF, 0x01}, {7, 0x01, 0xFF}, 3, 254},
      {"first byte", {0x00, 9}, {0xFF, 0}, 2, -255},
      {"last byte", {1, 2, 3, 4, 5, 6, 7, 8, 0x80}, {1, 2, 3, 4, 5, 6, 7, 8, 0x7F}, 9, 1},
      {"difference beyond length", {1, 2, 3}, {1, 2, 4}, 2, 0},
  };
  for (const CompareCase &Case : Cases) {
    EXPECT_EQ(MemoryCompare(Case.Destination.data(), Case.Source.data(), Case.Length),
              Case.Expected)
        << Case.Name;
  }
}

struct CheckCase {
  const char *Name;
  std::function<void()> Call;
  const char *Path;
  std::string Condition;
};

// Each failed check prints its assertion line alone and stops; the first failing check in
// order is the one reported.
TEST_F(MemoryTest, FailedChecksStopInTheirOrder) {
  static UINT8 Valid[16];
  const CheckCase Cases[] = {
      {"copy to the last byte", [] { MemoryCopy(kTopByte, Valid, 2); }, kCopyPath,
       kDestinationRange},
      {"copy from the last byte", [] { MemoryCopy(Valid, kTopByte, 2); }, kCopyPath, kSourceRange},
      {"copy with both out of range", [] { MemoryCopy(kTopByte, kTopTwoBytes, 3); }, kCopyPath,
       kDestinationRange},
      {"compare null destination", [] { MemoryCompare(nullptr, Valid, 1); }, kComparePath,
       "DestinationBuffer != ((void *) 0)"},
      {"compare null source", [] { MemoryCompare(Valid, nullptr, 1); }, kComparePath,
       "SourceBuffer != ((void *) 0)"},
      {"compare destination at the last byte", [] { MemoryCompare(kTopByte, Valid, 2); },
       kComparePath, kDestinationRange},
      {"compare source at the last byte", [] { MemoryCompare(Valid, kTopByte, 2); }, kComparePath,
       kSourceRange},
      {"zero null", [] { MemoryZero(nullptr, 1); }, kZeroPath, "Buffer != ((void *) 0)"},
      {"zero past the last byte", [] { MemoryZero(kTopByte, 2); }, kZeroPath,
       "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"},
  };
  for (const CheckCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Machine().ClearConsole();
    auto Stop = RunUntilDeadLoop(Case.Call);
    ASSERT_TRUE(Stop.has_value()) << "expected a failed check";
    EXPECT_TRUE(ConsistsOfAssertions(*Stop, Case.Path, Case.Condition)) << *Stop;
  }
}

}  // namespace
