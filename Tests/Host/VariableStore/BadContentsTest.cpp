// What the store makes of flash it did not leave that way: random bytes, zeros, torn and
// damaged records, every state byte, a device that fails its programs or erases through its
// status register, a read-only device, an unusable geometry.
#include "StoreTestSupport.h"

#include <Host/VariableStore/StoreLayout.h>
#include <gtest/gtest.h>

#include <random>

namespace keru::test {
namespace {

using varstore::RecordHeader;

constexpr UINT64 kSmallFlash = 16 * 1024;

bool Mentions(const FlashStore &Store, const std::string &Text) {
  return Store.ReportText().find(Text) != std::string::npos;
}

// A blank device filled with Fill, then a start: the store formats and works.
TEST(BadContentsTest, ADeviceThatHoldsNoStoreIsFormatted) {
  struct Case {
    const char *What;
    std::function<void(Bytes &)> Fill;
  };
  const Case Cases[] = {
      {"random bytes",
       [](Bytes &Image) {
         std::mt19937 Random(7);
         for (UINT8 &Byte : Image)
           Byte = static_cast<UINT8>(Random());
       }},
      {"zeros", [](Bytes &Image) { std::fill(Image.begin(), Image.end(), 0); }},
      {"0xFF but a torn area header",
       [](Bytes &Image) {
         FlashStore Formatted;
         ASSERT_TRUE(Formatted.Start());
         std::copy_n(Formatted.Flash.Bytes().begin(), 12, Image.begin());
       }},
  };
  for (const Case &Each : Cases) {
    FlashStore Store;
    Each.Fill(Store.Flash.Bytes());
    ASSERT_TRUE(Store.Start()) << Each.What << "\n" << Store.ReportText();
    EXPECT_TRUE(Mentions(Store, "no current area")) << Each.What << "\n" << Store.ReportText();
    EXPECT_TRUE(Store.List().empty()) << Each.What;
    EXPECT_EQ(Store.Set("PlatformConfig", Value(1)), EFI_SUCCESS) << Each.What;
    ASSERT_TRUE(Store.Start());
    EXPECT_EQ(Store.Report.size(), 1u) << Each.What << "\n" << Store.ReportText();
    EXPECT_EQ(Store.List().size(), 1u) << Each.What;
  }
}

// Three variables; the middle one's record is the one the cases damage.
class DamagedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Store.Start());
    ASSERT_EQ(Store.Set("Alpha", Value(1)), EFI_SUCCESS);
    ASSERT_EQ(Store.Set("Beta", Value(2, 16)), EFI_SUCCESS);
    ASSERT_EQ(Store.Set("Gamma", Value(3), 3, kVendorB), EFI_SUCCESS);
    All = Store.List();
    Beta = 32 + varstore::RecordSize(12, 8);
    End = Beta + varstore::RecordSize(10, 16) + varstore::RecordSize(12, 8);
  }
  RecordHeader &Header(UINT64 Offset) {
    return *reinterpret_cast<RecordHeader *>(&Store.Flash.Bytes()[Offset]);
  }
  Contents Without(const std::string &Name) {
    Contents Left = All;
    Left.erase({Name, kVendorA.Data1});
    return Left;
  }
  // After the start that repaired: a write works and the next start has nothing to do.
  void CheckSettled(const std::string &What) {
    const Contents Before = Store.List();
    ASSERT_EQ(Store.Set("Alpha", Value(11)), EFI_SUCCESS) << What;
    const UINT64 Written = Store.Flash.Steps();
    ASSERT_TRUE(Store.Start());
    EXPECT_EQ(Store.Flash.Steps(), Written) << What << "\n" << Store.ReportText();
    Contents Expected = Before;
    Expected[{"Alpha", kVendorA.Data1}] = {kNvBsRt, Value(11)};
    EXPECT_EQ(Store.List(), Expected) << What;
  }

  FlashStore Store;
  Contents All;
  UINT64 Beta = 0;  // offset of Beta's record
  UINT64 End = 0;   // after the last record
};

TEST_F(DamagedStoreTest, ARecordThatFailsItsChecksumIsDropped) {
  Store.Flash.Bytes()[Beta + 32 + 10 + 3] ^= 0x40;  // a data byte
  ASSERT_TRUE(Store.Start());
  EXPECT_TRUE(Mentions(Store, "record \"Beta\" at 0x58 fails its checksum: marked obsolete"))
      << Store.ReportText();
  EXPECT_EQ(Store.List(), Without("Beta"));
  CheckSettled("bad checksum");
}

TEST_F(DamagedStoreTest, SizesPastTheDeviceEndTheRecordsThere) {
  Header(Beta).DataSize = 0x7FFFFFF0;
  ASSERT_TRUE(Store.Start());
  EXPECT_TRUE(Mentions(Store, "at 0x58")) << Store.ReportText();
  // What follows cannot be found any more; what comes before stays.
  Contents Expected;
  Expected[{"Alpha", kVendorA.Data1}] = All[{"Alpha", kVendorA.Data1}];
  EXPECT_EQ(Store.List(), Expected);
  CheckSettled("sizes past the device");
}

TEST_F(DamagedStoreTest, ATornHeaderAfterTheLastRecordLeavesTheRecordsAlone) {
  RecordHeader Torn = Header(Beta);
  Torn.State = 0xFE;
  std::copy_n(reinterpret_cast<UINT8 *>(&Torn), 14, &Store.Flash.Bytes()[End]);
  ASSERT_TRUE(Store.Start());
  EXPECT_TRUE(Mentions(Store, "cannot be stepped over")) << Store.ReportText();
  EXPECT_EQ(Store.List(), All);
  CheckSettled("torn header");
  EXPECT_EQ(Store.State.Generation, 1u) << "the write after it reclaimed";
}

TEST_F(DamagedStoreTest, BytesInTheFreeSpaceAreLeftForAReclaim) {
  Store.Flash.Bytes()[End + 100] = 0x12;
  ASSERT_TRUE(Store.Start());
  EXPECT_TRUE(Mentions(Store, "bytes written after the last record")) << Store.ReportText();
  EXPECT_EQ(Store.List(), All);
  CheckSettled("bytes in the free space");
}

TEST_F(DamagedStoreTest, OfTwoLiveCopiesTheLaterWins) {
  ASSERT_EQ(Store.Set("Beta", Value(22, 16)), EFI_SUCCESS);
  Store.Flash.Bytes()[Beta] = varstore::kRecordLive;  // as if the obsolete mark was cut
  ASSERT_TRUE(Store.Start());
  EXPECT_TRUE(Mentions(Store, "record \"Beta\" at 0x58 has a later copy")) << Store.ReportText();
  Bytes Data;
  ASSERT_EQ(Store.Get("Beta", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(22, 16));
  EXPECT_EQ(Store.List().size(), 3u);
  CheckSettled("two live copies");
}

TEST_F(DamagedStoreTest, EveryStateOfARecordStartsAStoreThatKeepsTheOthers) {
  const Bytes Image = Store.Flash.Bytes();
  for (UINT32 State = 0; State < 256; ++State) {
    const std::string What = "state " + std::to_string(State);
    Store.Flash.Bytes() = Image;
    Store.Flash.Bytes()[Beta] = static_cast<UINT8>(State);
    ASSERT_TRUE(Store.Start()) << What;
    // Only the state the store writes for a live record counts.
    EXPECT_EQ(Store.List(), State == varstore::kRecordLive ? All : Without("Beta"))
        << What << "\n"
        << Store.ReportText();
    ASSERT_EQ(Store.Set("Beta", Value(9, 4)), EFI_SUCCESS) << What;
    const UINT64 Written = Store.Flash.Steps();
    ASSERT_TRUE(Store.Start());
    EXPECT_EQ(Store.Flash.Steps(), Written) << What << "\n" << Store.ReportText();
    Contents Expected = All;
    Expected[{"Beta", kVendorA.Data1}] = {kNvBsRt, Value(9, 4)};
    EXPECT_EQ(Store.List(), Expected) << What;
  }
}

TEST_F(DamagedStoreTest, EveryStateOfTheAreaStartsAUsableStore) {
  const Bytes Image = Store.Flash.Bytes();
  for (UINT32 State = 0; State < 256; ++State) {
    const std::string What = "area state " + std::to_string(State);
    Store.Flash.Bytes() = Image;
    Store.Flash.Bytes()[8] = static_cast<UINT8>(State);
    ASSERT_TRUE(Store.Start()) << What;
    const bool Active = (State & 0x07) == 0x04;
    if (Active) {
      EXPECT_EQ(Store.List(), All) << What;
    } else {
      EXPECT_TRUE(Store.List().empty()) << What;
    }
    ASSERT_EQ(Store.Set("Delta", Value(4)), EFI_SUCCESS) << What;
  }
}

// Each program (then each erase) of a write fails in turn through the status register: the
// write answers EFI_DEVICE_ERROR (or succeeds when the failure missed it), and the store holds
// the old contents or the new and goes on working once the device does.
TEST(FailingDeviceTest, AProgramOrEraseThatFailsLosesNothing) {
  for (const bool Erases : {false, true}) {
    FlashStore Prepared(kSmallFlash);
    ASSERT_TRUE(Prepared.Start());
    ASSERT_EQ(Prepared.Set("Steady", Value(42, 300), 3, kVendorB), EFI_SUCCESS);
    UINT32 Write = 0;
    // Past one reclaim, then up to the next, which the failing write makes.
    while (Prepared.State.Generation < 1 ||
           Prepared.State.FreeOffset + 72 <= Prepared.State.AreaSize) {
      ASSERT_EQ(Prepared.Set("PlatformConfig", Value(Write++)), EFI_SUCCESS);
    }
    const Contents Before = Prepared.List();
    Contents After = Before;
    After[{"PlatformConfig", kVendorA.Data1}] = {kNvBsRt, Value(7777)};
    const Bytes Image = Prepared.Flash.Bytes();
    UINT32 Failures = 0;
    for (UINT64 Skip = 0;; ++Skip) {
      FlashStore Store(kSmallFlash);
      Store.Flash.Bytes() = Image;
      ASSERT_TRUE(Store.Start());
      if (Erases) {
        Store.Flash.FailErases(Skip);
      } else {
        Store.Flash.FailPrograms(Skip);
      }
      const EFI_STATUS Status = Store.Set("PlatformConfig", Value(7777));
      const std::string Where = std::string(Erases ? "erase " : "program ") + std::to_string(Skip);
      const Contents Now = Store.List();
      ASSERT_TRUE(Now == Before || Now == After) << Where;
      if (Status == EFI_SUCCESS) {
        ASSERT_EQ(Now, After) << Where;
        break;
      }
      ++Failures;
      ASSERT_EQ(Status, EFI_DEVICE_ERROR) << Where;
      ASSERT_TRUE(Store.Start()) << Where;
      ASSERT_EQ(Store.List(), Now) << Where << ": the next start sees other contents";
      ASSERT_EQ(Store.Set("PlatformConfig", Value(8888)), EFI_SUCCESS) << Where;
      ASSERT_TRUE(Store.Start());
      Bytes Data;
      ASSERT_EQ(Store.Get("PlatformConfig", &Data), EFI_SUCCESS);
      ASSERT_EQ(Data, Value(8888)) << Where;
      ASSERT_EQ(Store.Get("Steady", &Data, nullptr, kVendorB), EFI_SUCCESS) << Where;
    }
    EXPECT_GT(Failures, Erases ? 1u : 100u);
  }
}

TEST(FailingDeviceTest, AReadOnlyDeviceIsReadAndRefusesWrites) {
  FlashStore Store;
  ASSERT_TRUE(Store.Start());
  ASSERT_EQ(Store.Set("PlatformConfig", Value(1024)), EFI_SUCCESS);
  Store.Flash.SetReadOnly(true);
  ASSERT_TRUE(Store.Start());
  EXPECT_EQ(Store.Set("PlatformConfig", Value(800)), EFI_DEVICE_ERROR);
  EXPECT_EQ(Store.Delete("PlatformConfig"), EFI_DEVICE_ERROR);
  Bytes Data;
  EXPECT_EQ(Store.Get("PlatformConfig", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(1024));

  FlashStore Blank;
  Blank.Flash.SetReadOnly(true);
  EXPECT_FALSE(Blank.Start());
  EXPECT_TRUE(Mentions(Blank, "could not be formatted")) << Blank.ReportText();
  EXPECT_EQ(Blank.Get("PlatformConfig", &Data), EFI_NOT_FOUND);
  EXPECT_EQ(Blank.Set("PlatformConfig", Value(1)), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Blank.List().empty());
  UINT64 Maximum, Remaining, Largest;
  EXPECT_EQ(varstore::QueryVariableInfo(&Blank.State, 7, &Maximum, &Remaining, &Largest),
            EFI_DEVICE_ERROR);
}

bool Unreadable(void *, UINT64, void *, UINT64) {
  return false;
}

TEST(FailingDeviceTest, AnUnreadableDeviceOrAnUnusableGeometryIsNeverWritten) {
  FlashStore Store;
  FlashDevice Device = Store.Flash.Device();
  Device.Read = Unreadable;
  varstore::Store State = {};
  EXPECT_FALSE(varstore::Initialize(&State, Device, nullptr, nullptr));
  EXPECT_EQ(Store.Flash.Steps(), 0u);
  struct Geometry {
    UINT64 Size;
    UINT32 BlockSize;
  };
  for (const Geometry Each :
       {Geometry{12 * 1024, 4096}, Geometry{2048, 1024}, Geometry{64 * 1024, 0}}) {
    Device = Store.Flash.Device();
    Device.Size = Each.Size;
    Device.BlockSize = Each.BlockSize;
    State = {};
    EXPECT_FALSE(varstore::Initialize(&State, Device, nullptr, nullptr)) << Each.Size;
    EXPECT_EQ(Store.Flash.Steps(), 0u);
  }
}

}  // namespace
}  // namespace keru::test
