// The AML encodings of the core's DSDT (Platform/Core/Acpi/Aml): what acpica-tools cannot
// show on today's small DSDT, the package lengths at the edges of their one-, two- and
// three-byte forms, the name and integer forms, and a writer that runs out of room.
#include "Acpi/Aml.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using keru::platform::AmlWriter;
using keru::platform::ResourceTemplate;

// Device (DEV) with a body of Zeros Name (Xnnn, Zero) (6 bytes each) and Bytes
// Name (Xnnn, 2) (7 bytes each): the device's content is its name (4 bytes) and the body.
std::vector<UINT8> DeviceWithBody(UINTN Zeros, UINTN Bytes, UINTN Capacity = 8192) {
  std::vector<UINT8> Buffer(Capacity);
  AmlWriter Aml(Buffer.data(), Buffer.size());
  const UINTN Device = Aml.BeginDevice("DEV");
  for (UINTN Index = 0; Index < Zeros + Bytes; Index++) {
    Aml.NameInteger("X", Index < Zeros ? 0 : 2);
  }
  Aml.EndDevice(Device);
  EXPECT_FALSE(Aml.Overflowed());
  Buffer.resize(Aml.Size());
  return Buffer;
}

TEST(AmlTest, PackageLengthTakesTheFewestBytesAtEveryEdge) {
  struct Case {
    UINTN Zeros, Bytes;  // content = 4 + 6 Zeros + 7 Bytes
    std::vector<UINT8> Length;
  };
  const Case Cases[] = {
      {0, 0, {0x05}},                // content 4: length 5 in one byte
      {5, 4, {0x3F}},                // content 62: 63, the largest one-byte length
      {4, 5, {0x41, 0x04}},          // content 63: 65 in two bytes
      {678, 3, {0x4F, 0xFF}},        // content 4093: 4095, the largest two-byte length
      {677, 4, {0x81, 0x00, 0x01}},  // content 4094: 4097 in three bytes
  };
  for (const Case &Each : Cases) {
    const UINTN Content = 4 + 6 * Each.Zeros + 7 * Each.Bytes;
    const std::vector<UINT8> Aml = DeviceWithBody(Each.Zeros, Each.Bytes);
    ASSERT_EQ(Aml.size(), 2 + Each.Length.size() + Content) << "content " << Content;
    EXPECT_EQ(Aml[0], 0x5B);
    EXPECT_EQ(Aml[1], 0x82);
    EXPECT_EQ(std::vector<UINT8>(Aml.begin() + 2, Aml.begin() + 2 + Each.Length.size()),
              Each.Length)
        << "content " << Content;
    // The content moved behind the length whole: the name, then the first object.
    const UINTN Name = 2 + Each.Length.size();
    EXPECT_EQ(std::string(Aml.begin() + Name, Aml.begin() + Name + 4), "DEV_");
    if (Each.Zeros + Each.Bytes > 0) {
      EXPECT_EQ(Aml[Name + 4], 0x08);
      EXPECT_EQ(std::string(Aml.begin() + Name + 5, Aml.begin() + Name + 9), "X___");
      EXPECT_EQ(Aml.back(), Each.Bytes > 0 ? 0x02 : 0x00);
    }
  }
}

TEST(AmlTest, NamesAndIntegersTakeTheirShortForms) {
  struct Case {
    const char *Path;
    UINT64 Value;
    std::vector<UINT8> Expected;
  };
  const Case Cases[] = {
      {"_UID", 0, {0x08, '_', 'U', 'I', 'D', 0x00}},
      {"\\_S3", 1, {0x08, '\\', '_', 'S', '3', '_', 0x01}},
      {"AB", 0xFF, {0x08, 'A', 'B', '_', '_', 0x0A, 0xFF}},
      {"\\_SB.PCI0",
       0x100,
       {0x08, '\\', 0x2E, '_', 'S', 'B', '_', 'P', 'C', 'I', '0', 0x0B, 0x00, 0x01}},
      {"\\_SB.PCI0.ECAM", 0xB0000000, {0x08, '\\', 0x2F, 3,   '_', 'S',  'B',  '_',  'P',  'C', 'I',
                                       '0',  'E',  'C',  'A', 'M', 0x0C, 0x00, 0x00, 0x00, 0xB0}},
      {"Q",
       0x100000000,
       {0x08, 'Q', '_', '_', '_', 0x0E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case &Each : Cases) {
    UINT8 Buffer[64] = {};
    AmlWriter Aml(Buffer, sizeof(Buffer));
    Aml.NameInteger(Each.Path, Each.Value);
    EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Aml.Size()), Each.Expected) << Each.Path;
  }
}

TEST(AmlTest, EisaIdsArePackedAsTheirNumbers) {
  UINT8 Buffer[32] = {};
  AmlWriter Aml(Buffer, sizeof(Buffer));
  Aml.NameEisaId("_HID", "PNP0C02");
  const std::vector<UINT8> Expected = {0x08, '_', 'H', 'I', 'D', 0x0C, 0x41, 0xD0, 0x0C, 0x02};
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Aml.Size()), Expected);
}

TEST(AmlTest, AWriterOutOfRoomStopsAtItsEndAndSaysSo) {
  // Every size short of the whole device: nothing lands past the buffer, the overflow shows.
  const std::vector<UINT8> Whole = DeviceWithBody(20, 0);
  for (UINTN Capacity = 0; Capacity < Whole.size(); Capacity++) {
    std::vector<UINT8> Buffer(Capacity + 16, 0xEE);
    AmlWriter Aml(Buffer.data(), Capacity);
    const UINTN Device = Aml.BeginDevice("DEV");
    for (int Index = 0; Index < 20; Index++) {
      Aml.NameInteger("X", 0);
    }
    Aml.EndDevice(Device);
    EXPECT_TRUE(Aml.Overflowed()) << Capacity;
    EXPECT_LE(Aml.Size(), Capacity);
    for (UINTN Index = Capacity; Index < Buffer.size(); Index++) {
      ASSERT_EQ(Buffer[Index], 0xEE) << "capacity " << Capacity << ", byte " << Index;
    }
  }
  // A resource template past its room is refused by the writer as a whole.
  ResourceTemplate Many;
  for (int Index = 0; Index < 20; Index++) {
    Many.Memory32Fixed(0x1000u * Index, 0x1000);
  }
  EXPECT_TRUE(Many.Overflowed());
  UINT8 Buffer[512] = {};
  AmlWriter Aml(Buffer, sizeof(Buffer));
  Aml.NameResources("_CRS", Many);
  EXPECT_TRUE(Aml.Overflowed());
}

}  // namespace
