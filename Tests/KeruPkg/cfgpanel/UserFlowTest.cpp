// The whole user flow across two boots, driven through the setup browser double.
#include "CfgpanelTest.h"

#include <Host/SetupBrowser/SetupBrowser.h>

#include <iostream>

namespace {

using keru::test::Bytes;
using keru::test::CfgpanelTest;

class CfgpanelUserFlowTest : public CfgpanelTest {
 protected:
  // The screens go to the test log for a human reader; no check depends on this output.
  void Show(const std::string &When, const std::string &Screen) {
    std::cout << "---- " << When << " ----\n" << Screen;
  }
};

TEST_F(CfgpanelUserFlowTest, ChoiceOfBootOneIsAppliedAtBootTwo) {
  // Boot 1: no stored preference, the video driver starts after cfgpanel.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  {
    // The browser lives in its own block, so it is gone before the pool is counted, and the next
    // one reads the form as it is by then.
    browser::SetupBrowser Browser(Core().SystemTable());
    ASSERT_EQ(Browser.Open(PlatformSettingsGuid), EFI_SUCCESS);
    Show("boot 1, before any graphics output", Browser.Render());
    // The request names the varstore on the driver's device path and each stored question.
    EXPECT_EQ(Browser.LastRequest,
              keru::test::MainFormStateHeader() + keru::test::Utf16("&OFFSET=0000&WIDTH=0020"));
    EXPECT_EQ(Browser.ValueText(CurrentResolutionQuestion), "Unset");
    // Without a graphics output there are no modes to offer, so the second question is absent
    // rather than empty.
    EXPECT_EQ(Browser.Find(NextResolutionQuestion), nullptr);
    EXPECT_NE(Browser.Render().find("KERU Settings"), std::string::npos);
  }
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();

  dxe::GopDouble Gop;
  Gop.SetModes(kThreeModes.data(), 3);
  // The driver is already waiting, so this call completes the registered form; a newly opened
  // browser sees the question.
  InstallGop(Gop);
  {
    browser::SetupBrowser Browser(Core().SystemTable());
    ASSERT_EQ(Browser.Open(PlatformSettingsGuid), EFI_SUCCESS);
    const std::string Screen = Browser.Render();
    Show("boot 1, form completed", Screen);
    EXPECT_NE(Screen.find("Preferred Resolution at Next Boot"), std::string::npos);
    EXPECT_NE(Screen.find("<Unset>"), std::string::npos);
    EXPECT_NE(Screen.find("Change Preferred Resolution for Next Boot"), std::string::npos);
    EXPECT_NE(Screen.find("[640x480]"), std::string::npos);
    EXPECT_NE(Screen.find("> Commit Changes and Exit"), std::string::npos);
    EXPECT_NE(Screen.find("> Discard Changes and Exit"), std::string::npos);
    const std::string Options = Browser.RenderOptions(NextResolutionQuestion);
    Show("boot 1, the resolution list", Options);
    // With nothing stored the option of value 0, the first mode, is marked.
    EXPECT_NE(Options.find("(*) 640x480\n  | ( ) 800x600\n  | ( ) 1024x768"), std::string::npos)
        << Options;

    ASSERT_EQ(Browser.ChooseOption(NextResolutionQuestion, "800x600"), EFI_SUCCESS);
    // The question holds the option's index, not the resolution: 800x600 is the second of three
    // modes, hence 1.
    EXPECT_EQ(Browser.Value(NextResolutionQuestion), 1u);
    Show("boot 1, 800x600 chosen", Browser.Render());
    // The request now has a second element: the text takes 0x20 (32) bytes at offset 0 and the
    // one-of takes 4 bytes behind it, at offset 0x20.
    EXPECT_EQ(Browser.LastRequest,
              keru::test::MainFormStateHeader() +
                  keru::test::Utf16("&OFFSET=0000&WIDTH=0020&OFFSET=0020&WIDTH=0004"));
    // Activating the commit action makes the driver ask for submit and exit. The browser then
    // routes the changed values back to the driver, which stores them, and closes the form.
    ASSERT_EQ(Browser.Activate(CommitExitQuestion), EFI_SUCCESS);
    EXPECT_EQ(Browser.LastActionRequest, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
    EXPECT_EQ(Browser.Submits, 1u);
    EXPECT_EQ(Browser.LastRouteStatus, EFI_SUCCESS);
    EXPECT_FALSE(Browser.IsOpen());
  }
  // Two 32-bit little-endian numbers, width then height: 0x0320 is 800 and 0x0258 is 600. The
  // resolution is stored, not the option index, so it keeps its meaning when another boot lists
  // other modes.
  EXPECT_EQ(StoredConfig(), (Bytes{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  // The new preference is for the next boot only.
  EXPECT_EQ(Core().PcdSetCount(ConsoleWidthToken), 0u);

  // Unloading has to give back the mode list, the package list and any event, as the driver's
  // image is gone afterwards.
  ASSERT_EQ(Core().UnloadImage(ImageHandle), EFI_SUCCESS);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  EXPECT_EQ(Core().PackageListCount(), 0u);
  EXPECT_EQ(Core().OpenEvents(), 0u);

  // Boot 2: the same variable store; the video driver is there before cfgpanel.
  Reboot();
  // Installed before Start(), this output also covers the path without an event, the opposite
  // order to boot 1.
  dxe::GopDouble Video;
  Video.SetModes(kThreeModes.data(), 3);
  InstallGop(Video);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Pcd(ConsoleWidthToken), 800u);
  EXPECT_EQ(Pcd(ConsoleHeightToken), 600u);
  // The console size must be set before the driver offers its configuration protocol. The sequence
  // numbers prove this order, which the final values alone cannot.
  EXPECT_LT(Core().PcdSetSequence(ConsoleHeightToken),
            Core().InstallSequence(ImageHandle, gEfiHiiConfigAccessProtocolGuid));
  {
    browser::SetupBrowser Browser(Core().SystemTable());
    ASSERT_EQ(Browser.Open(PlatformSettingsGuid), EFI_SUCCESS);
    const std::string Screen = Browser.Render();
    Show("boot 2", Screen);
    EXPECT_EQ(Browser.ValueText(CurrentResolutionQuestion), "800x600");
    // The stored 800x600 is translated back to its index in the current mode list, so the form
    // opens with the earlier choice marked.
    EXPECT_EQ(Browser.Value(NextResolutionQuestion), 1u);
    EXPECT_NE(Screen.find("[800x600]"), std::string::npos);

    // The user changes the choice and leaves without saving.
    ASSERT_EQ(Browser.ChooseOption(NextResolutionQuestion, "1024x768"), EFI_SUCCESS);
    // The count is taken after the new choice and before the discard, so a write caused by leaving
    // the form would show.
    const UINTN Writes = Store().Writes();
    ASSERT_EQ(Browser.Activate(DiscardExitQuestion), EFI_SUCCESS);
    EXPECT_EQ(Browser.Submits, 0u);
    EXPECT_EQ(Store().Writes(), Writes);
    EXPECT_FALSE(Browser.IsOpen());
  }
  // The 1024x768 chosen in the browser was dropped; the variable still holds 800x600.
  EXPECT_EQ(StoredConfig(), (Bytes{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  ASSERT_EQ(Core().UnloadImage(ImageHandle), EFI_SUCCESS);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
}

TEST_F(CfgpanelUserFlowTest, ACommitTheDriverRefusesKeepsTheFormOpen) {
  dxe::GopDouble Gop;
  Gop.SetModes(kThreeModes.data(), 3);
  InstallGop(Gop);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  browser::SetupBrowser Browser(Core().SystemTable());
  ASSERT_EQ(Browser.Open(PlatformSettingsGuid), EFI_SUCCESS);
  ASSERT_EQ(Browser.ChooseOption(NextResolutionQuestion, "1024x768"), EFI_SUCCESS);
  // The failure is armed after the form is open, so it strikes the write that the commit causes.
  Core().FailService(dxe::Service::SetVariable, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Browser.Activate(CommitExitQuestion), EFI_OUT_OF_RESOURCES);
  // Progress 0 points to the start of the routed string: no part of it counts as processed.
  EXPECT_EQ(Browser.LastRouteProgress, 0);
  EXPECT_TRUE(Browser.IsOpen());
  // The browser keeps the edited value, which is why the second attempt below succeeds without
  // choosing again.
  EXPECT_TRUE(Browser.Changed());
  EXPECT_EQ(StoredConfig(), Bytes{});
  // A second try goes through.
  ASSERT_EQ(Browser.Activate(CommitExitQuestion), EFI_SUCCESS);
  // 0x0400 is 1024 and 0x0300 is 768.
  EXPECT_EQ(StoredConfig(), (Bytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}));
}

TEST_F(CfgpanelUserFlowTest, TheReadOnlyTextCannotBeChanged) {
  // The preference must be in the store before Start(), where the driver reads it. No graphics
  // output is installed, so the text comes from the stored numbers and needs no mode list.
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  browser::SetupBrowser Browser(Core().SystemTable());
  ASSERT_EQ(Browser.Open(PlatformSettingsGuid), EFI_SUCCESS);
  EXPECT_EQ(Browser.ValueText(CurrentResolutionQuestion), "1024x768");
  EXPECT_NE(Browser.Render().find("<1024x768> (read-only)"), std::string::npos);
  // The question is a text opcode and has no options to choose from, so the browser rejects the
  // attempt.
  EXPECT_EQ(Browser.ChooseOption(CurrentResolutionQuestion, "800x600"), EFI_INVALID_PARAMETER);
}

}  // namespace
