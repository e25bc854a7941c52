// GUID copy and equality at any alignment, over both 64-bit halves.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseLib.h>

#include <array>
#include <cstring>

namespace {

using keru::test::MachineTest;

// {7235C51C-0C80-4CAB-87AC-3B084A6304B1} in memory order.
constexpr std::array<UINT8, 16> kGuidBytes = {0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                                              0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1};

// A GUID placed at an odd address inside a larger buffer.
struct OddGuid {
  alignas(8) std::array<UINT8, 24> Storage{};
  EFI_GUID *Guid() { return reinterpret_cast<EFI_GUID *>(Storage.data() + 3); }
  UINT8 *Bytes() { return Storage.data() + 3; }
};

class GuidTest : public MachineTest {};

TEST_F(GuidTest, CopyMovesSixteenBytesBetweenOddAddresses) {
  OddGuid From;
  std::memcpy(From.Bytes(), kGuidBytes.data(), 16);
  OddGuid To;
  To.Storage.fill(0xEE);
  EXPECT_EQ(GuidCopy(To.Guid(), From.Guid()), To.Guid());
  for (UINTN Index = 0; Index < To.Storage.size(); ++Index) {
    const bool Inside = Index >= 3 && Index < 19;
    EXPECT_EQ(To.Storage[Index], Inside ? kGuidBytes[Index - 3] : 0xEE) << "byte " << Index;
  }
}

TEST_F(GuidTest, EqualAtAnOddAddress) {
  alignas(8) EFI_GUID Aligned;
  std::memcpy(&Aligned, kGuidBytes.data(), 16);
  OddGuid Odd;
  std::memcpy(Odd.Bytes(), kGuidBytes.data(), 16);
  EXPECT_EQ(GuidEqual(&Aligned, Odd.Guid()), TRUE);
  EXPECT_EQ(GuidEqual(Odd.Guid(), &Aligned), TRUE);
}

// A single differing byte at either end of either half makes the GUIDs different.
TEST_F(GuidTest, OneDifferentByteInEitherHalf) {
  for (UINTN Byte : {0u, 7u, 8u, 15u}) {
    OddGuid First;
    std::memcpy(First.Bytes(), kGuidBytes.data(), 16);
    OddGuid Second = First;
    Second.Bytes()[Byte] ^= 0x01;
    EXPECT_EQ(GuidEqual(First.Guid(), Second.Guid()), FALSE) << "byte " << Byte;
  }
}

}  // namespace
