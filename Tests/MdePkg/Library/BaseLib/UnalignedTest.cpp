// 16-, 32- and 64-bit reads and writes at odd addresses, little-endian.
#include <Host/Testing/MachineTest.h>
#include <Library/BaseLib.h>

#include <array>

namespace {

using keru::test::MachineTest;

constexpr const char *kUnalignedPath = "MdePkg/Library/BaseLib/Unaligned";
constexpr const char *kBufferNull = "Buffer != ((void *) 0)";

class UnalignedTest : public MachineTest {};

TEST_F(UnalignedTest, LoadsAtOddAddressesAreLittleEndian) {
  const std::array<UINT8, 12> Bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                       0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  EXPECT_EQ(LoadUnaligned16(&Bytes[1]), 0x2211);
  EXPECT_EQ(LoadUnaligned32(&Bytes[3]), 0x66554433u);
  EXPECT_EQ(LoadUnaligned64(&Bytes[1]), 0x8877665544332211ULL);
}

TEST_F(UnalignedTest, StoreWritesExactlyEightBytes) {
  std::array<UINT8, 12> Bytes;
  Bytes.fill(0xEE);
  EXPECT_EQ(StoreUnaligned64(&Bytes[3], 0x0102030405060708ULL), 0x0102030405060708ULL);
  EXPECT_EQ(Bytes, (std::array<UINT8, 12>{0xEE, 0xEE, 0xEE, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                                          0x02, 0x01, 0xEE}));
}

TEST_F(UnalignedTest, NullBufferFails) {
  EXPECT_ASSERTION(LoadUnaligned32(nullptr), kUnalignedPath, kBufferNull);
  EXPECT_ASSERTION(LoadUnaligned64(nullptr), kUnalignedPath, kBufferNull);
  EXPECT_ASSERTION(StoreUnaligned64(nullptr, 1), kUnalignedPath, kBufferNull);
}

}  // namespace
