// Driver entry with its undo paths and checks, the stored preference, and unload.
#include "CfgpanelTest.h"

#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

using keru::test::AssertionLine;
using keru::test::Bytes;
using keru::test::CfgpanelTest;
using keru::test::CheckLine;

// 1024 and 768 as little-endian 32-bit words, 0x400 and 0x300.
const Bytes kXga = {0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};

class CfgpanelEntryTest : public CfgpanelTest {
 protected:
  // Nothing of the driver is left in the platform.
  void ExpectNothingPublished() {
    // Both protocols sit on the image handle, so they are checked one by one; the counters below
    // cover the rest of the platform.
    EXPECT_FALSE(Core().HasProtocol(ImageHandle, gEfiHiiConfigAccessProtocolGuid));
    EXPECT_FALSE(Core().HasProtocol(ImageHandle, gEfiDevicePathProtocolGuid));
    EXPECT_EQ(Core().PackageListCount(), 0u);
    EXPECT_EQ(Core().OpenEvents(), 0u);
    EXPECT_EQ(Core().Registrations(), 0u);
    // A leftover buffer is a leak of the driver; the message lists what is still allocated.
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  }
};

TEST_F(CfgpanelEntryTest, StoredPreferenceReachesTheTokensBeforeAnythingIsPublished) {
  StoreConfig(kXga);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Pcd(ConsoleWidthToken), 1024u);
  EXPECT_EQ(Pcd(ConsoleHeightToken), 768u);
  // The sequence numbers order events within the boot: width, then height, then the installation
  // on the image handle. A consumer that reacts to the protocols therefore finds both tokens
  // already set.
  EXPECT_LT(Core().PcdSetSequence(ConsoleWidthToken), Core().PcdSetSequence(ConsoleHeightToken));
  EXPECT_LT(Core().PcdSetSequence(ConsoleHeightToken),
            Core().InstallSequence(ImageHandle, gEfiDevicePathProtocolGuid));
  EXPECT_NE(Core().InstallSequence(ImageHandle, gEfiHiiConfigAccessProtocolGuid), 0u);
  EXPECT_EQ(Core().LoadedImage(ImageHandle)->Unload, DriverUnload);
  EXPECT_EQ(Core().PackageListCount(), 1u);
  // No graphics output exists yet, so the event that waits for one stays open together with its
  // registration.
  EXPECT_EQ(Core().OpenEvents(), 1u);
  EXPECT_EQ(Core().Registrations(), 1u);
}

// A missing or short variable is an ordinary state and stays silent, while a read error is
// reported. In all three cases the driver still starts and publishes its form.
TEST_F(CfgpanelEntryTest, WithoutAUsablePreferenceNothingIsSet) {
  struct {
    const char *Why;
    Bytes Stored;
    EFI_STATUS ReadError;
    const char *Message;
  } const Cases[] = {
      {"no variable", {}, EFI_SUCCESS, ""},
      {"4 bytes", {0x20, 0x03, 0x00, 0x00}, EFI_SUCCESS, ""},
      {"read error", kXga, EFI_DEVICE_ERROR,
       "ExecutePlatformConfig: failed to load platform config: Device Error\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // Reboot keeps the variable store, so the variable of the previous case has to be removed
    // explicitly.
    Store().Remove(kPlatformConfigName, PlatformSettingsGuid);
    Reboot();
    if (!Case.Stored.empty()) {
      StoreConfig(Case.Stored);
    }
    if (EFI_ERROR(Case.ReadError)) {
      // Injected after the reboot and before the start, so that the driver's read of the
      // preference is the call that fails.
      Core().FailService(dxe::Service::GetVariable, Case.ReadError);
    }
    Machine().ClearConsole();
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // Counts the set calls instead of comparing values, because a token set to 0 would look the
    // same as one left alone.
    EXPECT_EQ(Core().PcdSetCount(ConsoleWidthToken) + Core().PcdSetCount(ConsoleHeightToken), 0u);
    EXPECT_EQ(mPcd, nullptr) << "the PCD protocol is looked up only to set a preference";
    EXPECT_EQ(Console(), Case.Message);
    EXPECT_TRUE(Core().HasProtocol(ImageHandle, gEfiHiiConfigAccessProtocolGuid));
  }
}

// What a failed entry step returns and that it leaves nothing published, no pool buffer and
// the video settings written is owned by the fault sweep (Tests/FaultSweep/
// CfgpanelFaultSweepTest.cpp, the publication rows); here what it does not see: the event is
// closed only by the step that comes after its creation, and the image is gone.
TEST_F(CfgpanelEntryTest, FailedEntryStepClosesOnlyTheEventItCreatedAndDropsTheImage) {
  struct {
    const char *Why;
    dxe::Service Which;
    UINTN CloseEvents;
  } const Cases[] = {
      {"protocol installation", dxe::Service::InstallMultipleProtocolInterfaces, 0},
      {"package list registration", dxe::Service::NewPackageList, 0},
      {"event creation", dxe::Service::CreateEvent, 0},
      {"notify registration", dxe::Service::RegisterProtocolNotify, 1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    Reboot();
    StoreConfig(kXga);
    Core().FailService(Case.Which, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(EFI_ERROR(Start()));
    EXPECT_EQ(Core().Calls(dxe::Service::CloseEvent), Case.CloseEvents);
    // The image is gone, so its Unload handler can no longer run.
    EXPECT_EQ(Core().LoadedImage(ImageHandle), nullptr);
  }
}

TEST_F(CfgpanelEntryTest, MissingServicesStopTheDriverAtTheirChecks) {
  const std::string Tables = "MdePkg/Library/UefiBootServicesTableLib/UefiBootServicesTableLib";
  const std::string Runtime =
      "MdePkg/Library/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLib";
  const std::string Hii = "MdeModulePkg/Library/UefiHiiServicesLib/UefiHiiServicesLib";
  const std::string UefiLib = "MdePkg/Library/UefiLib/UefiLib";
  // Builds the text of a plain assertion; the line number is looked up in the source by its
  // condition, so edits above it do not break the test.
  auto Plain = [](const std::string &Path, const std::string &Condition) {
    return AssertionLine(Path, CheckLine(Path + ".cpp", Condition), Condition);
  };
  // Builds the two-part text of a status assertion. Several checks in one file share the same
  // condition, so Occurrence picks the one that must fire, counted from 1.
  auto Efi = [](const std::string &Path, UINTN Occurrence, const std::string &Name) {
    return "\r\nASSERT_EFI_ERROR (Status = " + Name + ")\r\n" +
           AssertionLine(Path, CheckLine(Path + ".cpp", "Status", Occurrence),
                         "!EFI_ERROR (Status)");
  };

  // The tables are copies, so clearing a pointer affects one call and leaves the core's own table
  // intact.
  EFI_SYSTEM_TABLE NoBoot = *Core().SystemTable();
  NoBoot.BootServices = nullptr;
  EFI_SYSTEM_TABLE NoRuntime = *Core().SystemTable();
  NoRuntime.RuntimeServices = nullptr;
  // These calls go straight to DriverEntry because the bad arguments have to be passed by hand.
  // Each one has a single missing item, so the assertion names exactly that item.
  EXPECT_DEAD_LOOP_WITH(DriverEntry(nullptr, Core().SystemTable()),
                        Plain(Tables, "gImageHandle != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(DriverEntry(ImageHandle, nullptr), Plain(Tables, "gST != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(DriverEntry(ImageHandle, &NoBoot), Plain(Tables, "gBS != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(DriverEntry(ImageHandle, &NoRuntime),
                        Plain(Runtime, "gRT != ((void *) 0)"));

  struct {
    const EFI_GUID *Missing;
    std::string Expected;
  } const Protocols[] = {
      {&gEfiDevicePathUtilitiesProtocolGuid, Efi(UefiLib, 1, "Not Found")},
      {&gEfiHiiStringProtocolGuid, Efi(Hii, 1, "Not Found")},
      {&gEfiHiiDatabaseProtocolGuid, Efi(Hii, 2, "Not Found")},
      {&gEfiHiiConfigRoutingProtocolGuid, Efi(Hii, 3, "Not Found")},
  };
  for (const auto &Case : Protocols) {
    // The reboot brings back the protocol that the previous case removed. Otherwise the check for
    // the string protocol would fire again in the database case.
    Reboot();
    ASSERT_TRUE(Core().UninstallPlatformProtocol(*Case.Missing));
    Machine().ClearConsole();
    EXPECT_DEAD_LOOP_WITH(Start(), Case.Expected);
  }

  // An image handle without a loaded image protocol.
  Reboot();
  Machine().ClearConsole();
  EFI_HANDLE Other = nullptr;
  int Marker = 0;
  // Gives the handle some protocol so that it is valid. The lookup of the loaded image then fails
  // with Unsupported; Marker merely supplies an interface pointer.
  Core().InstallProtocol(&Other, gEfiDevicePathUtilitiesProtocolGuid, &Marker);
  EXPECT_DEAD_LOOP_WITH(DriverEntry(Other, Core().SystemTable()),
                        Efi("KeruPkg/cfgpanel/Platform", 1, "Unsupported"));
}

// A failing set of either token stops at its own check: the fault sweep owns that path
// (Tests/FaultSweep/CfgpanelFaultSweepTest.cpp, PcdSet32_0 and PcdSet32_1).
TEST_F(CfgpanelEntryTest, AStoredPreferenceNeedsThePcdProtocol) {
  StoreConfig(kXga);
  ASSERT_TRUE(Core().UninstallPlatformProtocol(gPcdProtocolGuid));
  EXPECT_DEAD_LOOP_WITH(
      Start(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                   AssertionLine("MdePkg/Library/DxePcdLib/DxePcdLib",
                                 CheckLine("MdePkg/Library/DxePcdLib/DxePcdLib.cpp", "Status"),
                                 "!EFI_ERROR (Status)"));
}

// Without a graphics output no mode list was allocated, so unloading closes the waiting event and
// frees nothing from the pool.
TEST_F(CfgpanelEntryTest, UnloadBeforeAnyGraphicsOutputClosesTheEvent) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const UINTN FreesBefore = Core().Calls(dxe::Service::FreePool);
  ASSERT_EQ(Core().UnloadImage(ImageHandle), EFI_SUCCESS);
  EXPECT_EQ(Core().Calls(dxe::Service::CloseEvent), 1u);
  EXPECT_EQ(Core().Calls(dxe::Service::FreePool), FreesBefore);
  ExpectNothingPublished();
}

TEST_F(CfgpanelEntryTest, UnloadAfterAGraphicsOutputFreesTheList) {
  dxe::GopDouble Gop;
  Gop.SetModes(kThreeModes.data(), 3);
  // The output is installed before the start, so the driver finds it during its entry and builds
  // the mode list there.
  InstallGop(Gop);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const UINTN ClosesBefore = Core().Calls(dxe::Service::CloseEvent);
  ASSERT_EQ(Core().UnloadImage(ImageHandle), EFI_SUCCESS);
  // The event was already closed when the list was built, so unloading must not close it again;
  // what remains to release is the list.
  EXPECT_EQ(Core().Calls(dxe::Service::CloseEvent), ClosesBefore);
  ExpectNothingPublished();
}

// Removing the protocols is the step of unloading that can be refused, so it has to come before
// anything is released. After the refusal the package list and the three modes are still there.
TEST_F(CfgpanelEntryTest, UnloadRefusedWhileTheProtocolsCannotBeRemovedKeepsTheDriverWorking) {
  dxe::GopDouble Gop;
  Gop.SetModes(kThreeModes.data(), 3);
  InstallGop(Gop);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  Core().FailService(dxe::Service::UninstallMultipleProtocolInterfaces, EFI_ACCESS_DENIED);
  EXPECT_EQ(Core().UnloadImage(ImageHandle), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Core().HasProtocol(ImageHandle, gEfiHiiConfigAccessProtocolGuid));
  EXPECT_EQ(Core().PackageListCount(), 1u);
  EXPECT_EQ(GopModeCount, 3u);
  // The injected failure applied to one call, so the second attempt succeeds and completes the
  // removal.
  ASSERT_EQ(Core().UnloadImage(ImageHandle), EFI_SUCCESS);
  ExpectNothingPublished();
}

// While the event is still open no mode list may exist. The test breaks this rule with a pointer
// to a local variable, and the assertion must stop the unload before the pointer is used.
TEST_F(CfgpanelEntryTest, UnloadChecksTheModeListAgainstTheEvent) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ResolutionPair Stray = {1, 1};
  mGopModes = &Stray;
  EXPECT_DEAD_LOOP_WITH(
      DriverUnload(ImageHandle),
      AssertionLine("KeruPkg/cfgpanel/Platform",
                    CheckLine("KeruPkg/cfgpanel/Platform.cpp", "mGopModes == ((void *) 0)"),
                    "mGopModes == ((void *) 0)"));
  // Stray ends with this test, so the global must not keep its address.
  mGopModes = nullptr;
}

}  // namespace
