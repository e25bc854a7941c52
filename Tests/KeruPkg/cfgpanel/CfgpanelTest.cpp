/*
 * Puts each boot of the cfgpanel tests into the same starting state and gives tests access to what
 * the driver reads and leaves behind. SetUp and Reboot let the base class prepare the core first,
 * then clear the driver's globals and define both console tokens as 0. The stored configuration
 * outlives a reboot, so a test that needs none has to remove it. The remaining helpers copy stored
 * bytes and forms out, so their results do not depend on later changes in the core.
 */
#include "CfgpanelTest.h"

#include <Host/Testing/CfgpanelData.h>

#include <Library/DebugLib.h>

#include <cstring>

namespace keru::test {

const std::vector<dxe::GopModeSize> CfgpanelTest::kThreeModes = {
    {640, 480}, {800, 600}, {1024, 768}};

void CfgpanelTest::ResetModuleData() {
  ForgetCfgpanelData();
  DebugPortPresent = FALSE;
}

void CfgpanelTest::SetUp() {
  DxeTest::SetUp();
  ResetModuleData();
  Core().DefinePcd(ConsoleWidthToken, 0);
  Core().DefinePcd(ConsoleHeightToken, 0);
}

void CfgpanelTest::Reboot() {
  // The boot that ends is checked as TearDown checks the last one: table tests reboot per case.
  EXPECT_TRUE(Core().PoolIntact()) << "a pool buffer's guard bytes were overwritten";
  // Both pool checks must come before DxeTest::Reboot, while the core still describes the boot
  // that is ending.
  EXPECT_EQ(Core().PoolFaults(), 0u) << "foreign or double pool free, or overwritten guard";
  DxeTest::Reboot();
  ResetModuleData();
  Core().DefinePcd(ConsoleWidthToken, 0);
  Core().DefinePcd(ConsoleHeightToken, 0);
}

EFI_HANDLE CfgpanelTest::InstallGop(dxe::GopDouble &Gop) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Core().InstallProtocol(&Handle, gEfiGraphicsOutputProtocolGuid, Gop.Protocol()),
            EFI_SUCCESS);
  return Handle;
}

void CfgpanelTest::StoreConfig(const Bytes &Data) {
  ASSERT_TRUE(Store().Put(kPlatformConfigName, PlatformSettingsGuid, kPlatformConfigAttributes,
                          Data.data(), Data.size()));
}

Bytes CfgpanelTest::StoredConfig() {
  const dxe::VariableRecord *Record = Store().Find(kPlatformConfigName, PlatformSettingsGuid);
  if (Record == nullptr) {
    return {};
  }
  return Bytes(Record->Data, Record->Data + Record->DataSize);
}

UINT32 CfgpanelTest::Pcd(UINTN Token) {
  // The preset makes a lookup that writes nothing distinguishable from a token that holds 0.
  UINT32 Value = 0xDEADBEEF;
  Core().PcdValue(Token, &Value);
  return Value;
}

Bytes CfgpanelTest::RegisteredForms() {
  const dxe::PackageListRecord *List = Core().PackageList(SettingsHiiHandle);
  if (List == nullptr) {
    return {};
  }
  for (UINTN Index = 0; Index < List->PackageCount; ++Index) {
    const dxe::PackageRecord &Package = List->Packages[Index];
    if (HiiPackageType(Package.Bytes) == EFI_HII_PACKAGE_FORMS) {
      return Bytes(Package.Bytes, Package.Bytes + Package.Length);
    }
  }
  return {};
}

std::u16string MainFormStateHeader() {
  std::string Text = "GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=";
  // The name is spelled as four lowercase hex digits per character, so "M" becomes "004d"; Digits
  // has room for those and the terminator.
  for (char Character : std::string("MainFormState")) {
    char Digits[5];
    std::snprintf(Digits, sizeof(Digits), "%04x", Character);
    Text += Digits;
  }
  Text +=
      "&PATH=01041400dfc5dcd907405e43909889709355"
      "04b27fff0400";
  return Utf16(Text);
}

}  // namespace keru::test
