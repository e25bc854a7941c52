// The DXE double's variables: flash variables and volatile ones side by side, the services
// beyond Get and Set, and a platform's own flash device.
#include <Host/SimulatedFlash/SimulatedFlash.h>
#include <Host/Testing/DxeTest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using keru::test::DxeTest;
using keru::test::Narrow;

constexpr EFI_GUID kAlpha = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBeta = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class VariablesTest : public DxeTest {
 protected:
  EFI_STATUS Set(const CHAR16 *Name, const EFI_GUID &Vendor, UINT32 Attributes) {
    const UINT32 Data = 0xC0FFEE;
    return Core().RuntimeServices()->SetVariable(Name, &Vendor, Attributes, sizeof(Data), &Data);
  }
  std::multiset<std::string> Names() {
    std::multiset<std::string> Found;
    CHAR16 Name[64] = {};
    EFI_GUID Vendor = {};
    for (UINTN Guard = 0; Guard < 100; ++Guard) {
      UINTN Size = sizeof(Name);
      const EFI_STATUS Status = dxe::GetNextVariableName(&Size, Name, &Vendor);
      if (Status != EFI_SUCCESS) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        break;
      }
      Found.insert(Narrow(Name) + (Vendor.Data1 == kAlpha.Data1 ? "/a" : "/b"));
    }
    return Found;
  }
};

TEST_F(VariablesTest, GetNextVariableNameWalksFlashAndVolatileVariablesOnce) {
  ASSERT_EQ(Set(u"Kept", kAlpha, 7), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Also", kBeta, 3), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Volatile", kAlpha, 2), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gone", kBeta, 6 & ~4u), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::multiset<std::string>{"Kept/a", "Also/b", "Volatile/a", "Gone/b"}));
  EXPECT_EQ(Store().Count(), 4u);
  // One variable, one store: the same name cannot come back volatile unless deleted first.
  EXPECT_EQ(Set(u"Kept", kAlpha, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Volatile", kAlpha, 7), EFI_INVALID_PARAMETER);
  // From the last flash variable the walk goes on to the first volatile one; a short buffer
  // leaves the caller's name as it was, so that the retry asks for the same step.
  CHAR16 Name[64] = u"Also";
  EFI_GUID Vendor = kBeta;
  UINTN Size = 10;
  ASSERT_EQ(dxe::GetNextVariableName(&Size, Name, &Vendor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow(Name), "Also");
  EXPECT_EQ(Size, 18u);
  Size = sizeof(Name);
  ASSERT_EQ(dxe::GetNextVariableName(&Size, Name, &Vendor), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Name), "Volatile");
  CHAR16 Absent[8] = u"Absent";
  Size = sizeof(Absent);
  EXPECT_EQ(dxe::GetNextVariableName(&Size, Absent, &Vendor), EFI_INVALID_PARAMETER);

  Reboot();
  EXPECT_EQ(Names(), (std::multiset<std::string>{"Kept/a", "Also/b"}));
  EXPECT_EQ(Set(u"Volatile", kAlpha, 7), EFI_SUCCESS) << "volatile variables end with the boot";
}

TEST_F(VariablesTest, QueryVariableInfoAnswersForTheStoreTheAttributesName) {
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(dxe::QueryVariableInfo(7, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, varstore::kPlatformFlashSize / 2 - 32);
  const UINT64 FlashRemaining = Remaining;
  ASSERT_EQ(dxe::QueryVariableInfo(3, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  ASSERT_EQ(dxe::QueryVariableInfo(2, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, dxe::kVolatileFlashSize / 2 - 32);
  ASSERT_EQ(Set(u"Kept", kAlpha, 7), EFI_SUCCESS);
  ASSERT_EQ(dxe::QueryVariableInfo(7, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_LT(Remaining, FlashRemaining);
  EXPECT_EQ(dxe::QueryVariableInfo(4, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, AfterExitBootServicesOnlyRuntimeVariablesAreThere) {
  ASSERT_EQ(Set(u"Boot", kAlpha, 3), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Run", kAlpha, 7), EFI_SUCCESS);
  ASSERT_EQ(Set(u"RunVolatile", kAlpha, 6), EFI_SUCCESS);
  Store().SetAtRuntime(true);
  EXPECT_EQ(Names(), (std::multiset<std::string>{"Run/a", "RunVolatile/a"}));
  EXPECT_EQ(Set(u"Boot", kAlpha, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Boot", kAlpha, 6), EFI_INVALID_PARAMETER) << "the name is taken, unseen";
  // The platform's own view still sees everything.
  EXPECT_NE(Store().Find(u"Boot", kAlpha), nullptr);
  Reboot();
  EXPECT_EQ(Names(), (std::multiset<std::string>{"Boot/a", "Run/a"}));
}

void Collect(void *Context, const CHAR8 *Line) {
  static_cast<std::string *>(Context)->append(Line).append("\n");
}

TEST_F(VariablesTest, APlatformFlashDeviceHoldsTheVariablesAcrossStores) {
  keru::test::SimulatedFlash Flash(varstore::kPlatformFlashSize, 4096);
  std::string Report;
  {
    dxe::VariableStore First;
    ASSERT_TRUE(First.UseFlash(Flash.Device(), Collect, &Report));
    EXPECT_NE(Report.find("variable store: blank device: formatting"), std::string::npos) << Report;
    const UINT32 Choice[2] = {1024, 768};
    ASSERT_TRUE(First.Put(u"PlatformConfig", kAlpha, 7, Choice, sizeof(Choice)));
  }
  // Another store object, another boot: the variable comes from the flash.
  Report.clear();
  dxe::VariableStore Second;
  ASSERT_TRUE(Second.UseFlash(Flash.Device(), Collect, &Report));
  EXPECT_EQ(Report.find("formatting"), std::string::npos) << Report;
  const dxe::VariableRecord *Record = Second.Find(u"PlatformConfig", kAlpha);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->DataSize, 8u);
  EXPECT_EQ(Record->Attributes, 7u);
  EXPECT_EQ(Record->Data[0], 0x00);
  EXPECT_EQ(Record->Data[1], 0x04);
  // A read-only device: reads work, writes fail without changing anything.
  Flash.SetReadOnly(true);
  const UINT32 Other[2] = {800, 600};
  EXPECT_EQ(Second.Set(u"PlatformConfig", &kAlpha, 7, sizeof(Other), Other), EFI_DEVICE_ERROR);
  Record = Second.Find(u"PlatformConfig", kAlpha);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Data[1], 0x04);
}

// A boot starts the store on the platform's flash once, whether the platform hands the device
// over before the boot's core is made or had it in use from an earlier boot.
TEST_F(VariablesTest, APlatformFlashDeviceIsStartedOnceABoot) {
  keru::test::SimulatedFlash Flash(varstore::kPlatformFlashSize, 4096);
  std::string Report;
  const auto Starts = [&Report] {
    size_t Count = 0;
    for (size_t At = Report.find(" variables, "); At != std::string::npos;
         At = Report.find(" variables, ", At + 1)) {
      ++Count;
    }
    Report.clear();
    return Count;
  };
  std::vector<UINT8> Region(4 * 1024 * 1024);
  dxe::VariableStore Variables;
  ASSERT_TRUE(Variables.UseFlash(Flash.Device(), Collect, &Report));
  const UINT32 Choice[2] = {1024, 768};
  ASSERT_TRUE(Variables.Put(u"PlatformConfig", kAlpha, 7, Choice, sizeof(Choice)));
  {
    dxe::DxeCore First(Region.data(), Region.size(), Variables);
    EXPECT_EQ(Starts(), 1u) << "the device handed over and the first boot's core";
    EXPECT_NE(Variables.Find(u"PlatformConfig", kAlpha), nullptr);
  }
  for (int Boot = 2; Boot <= 3; ++Boot) {
    dxe::DxeCore Next(Region.data(), Region.size(), Variables);
    EXPECT_EQ(Starts(), 1u) << "boot " << Boot;
  }
  // The device handed over again before a boot's core (as each Linux boot does it).
  ASSERT_TRUE(Variables.UseFlash(Flash.Device(), Collect, &Report));
  dxe::DxeCore Fourth(Region.data(), Region.size(), Variables);
  EXPECT_EQ(Starts(), 1u) << "boot 4";
  EXPECT_NE(Variables.Find(u"PlatformConfig", kAlpha), nullptr);
}

}  // namespace
