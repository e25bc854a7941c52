// The graphics mode list and the resolution question spliced into the registered form.
#include "CfgpanelTest.h"

#include <algorithm>
#include <functional>

// Mode lists compare entry by entry.
bool operator==(const ResolutionPair &A, const ResolutionPair &B) {
  // There is no operator!= beside this one. The operator sits at global scope, where
  // ResolutionPair lives, so that argument-dependent lookup finds it when std::vector compares two
  // lists inside EXPECT_EQ.
  return A.Horizontal == B.Horizontal && A.Vertical == B.Vertical;
}

namespace {

using keru::test::Bytes;
using keru::test::CfgpanelTest;

// The helpers read the driver's results from two sides: the mode list it keeps in its own globals,
// and the opcodes and texts that ended up in the HII database. A test sets up its graphics outputs
// first, calls Start() and then compares both sides, because an option's value is an index into
// the mode list.
class CfgpanelGraphicsModeTest : public CfgpanelTest {
 protected:
  // The form package right after the label: the opcodes spliced in.
  Bytes AfterLabel() {
    // The search works on the registered copy, not on SettingsFormPackage, which is used only as
    // the source of the two byte patterns that enclose the insertion.
    const Bytes Forms = RegisteredForms();
    // 21 bytes are the whole label opcode: its second byte, 0x15, is its length.
    const Bytes Label(
        reinterpret_cast<const UINT8 *>(&SettingsFormPackage.ResolutionLabelOpCode),
        reinterpret_cast<const UINT8 *>(&SettingsFormPackage.ResolutionLabelOpCode) + 21);
    // A form without the label and a form with nothing inserted both give an empty result.
    auto At = std::search(Forms.begin(), Forms.end(), Label.begin(), Label.end());
    if (At == Forms.end()) {
      return {};
    }
    // Up to the commit action, which follows the insertion.
    const Bytes Commit(reinterpret_cast<const UINT8 *>(&SettingsFormPackage.CommitExit),
                       reinterpret_cast<const UINT8 *>(&SettingsFormPackage.CommitExit) + 15);
    // The search starts behind the label. 15 bytes cover the commit action opcode but not the end
    // opcode that closes its scope. Should the action be absent, End is the end of the package and
    // the rest of the form is returned.
    auto End = std::search(At + 21, Forms.end(), Commit.begin(), Commit.end());
    return Bytes(At + 21, End);
  }
  void Modes(dxe::GopDouble &Gop, const std::vector<dxe::GopModeSize> &List) {
    Gop.SetModes(List.data(), static_cast<UINT32>(List.size()));
  }
  std::string Text(EFI_STRING_ID Id) {
    CHAR16 Buffer[32];
    UINTN Size = sizeof(Buffer);
    if (Core().HiiString()->GetString(Core().HiiString(), "en-US", SettingsHiiHandle, Id, Buffer,
                                      &Size, nullptr) != EFI_SUCCESS) {
      return "<none>";
    }
    return keru::test::Narrow(Buffer);
  }
  // With no modes this builds an empty vector from a null pointer and a count of 0, so tests can
  // compare without a special case.
  std::vector<ResolutionPair> ModeList() { return {mGopModes, mGopModes + GopModeCount}; }
};

TEST_F(CfgpanelGraphicsModeTest, ThreeModesBecomeThreeOptionsAfterTheLabel) {
  dxe::GopDouble Gop;
  Modes(Gop, kThreeModes);
  // The graphics output is installed before Start(), so the driver finds it at once and no event
  // has to stay open.
  InstallGop(Gop);
  ASSERT_EQ(Start(), EFI_SUCCESS);

  EXPECT_EQ(mGopEvent, nullptr);
  EXPECT_EQ(GopRegistration, nullptr);
  EXPECT_EQ(ModeList(), (std::vector<ResolutionPair>{{640, 480}, {800, 600}, {1024, 768}}));
  // The strings package held ids 1 to 10: the three texts are 11, 12 and 13.
  const Bytes Expected = {0x05, 0x9A, 0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01, 0x00, 0x20, 0x00,
                          0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x09, 0x0A, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x09, 0x0A, 0x0C, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x09, 0x0A,
                          0x0D, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x29, 0x02};
  // The 58 bytes are a one-of opcode of 26 bytes (0x9A is length 26 plus the scope bit 0x80),
  // three options of 10 bytes and the 2-byte end opcode that closes the scope. Each option holds
  // its text id at byte 2 and its 32-bit value at byte 6; the value is the index in the mode list.
  EXPECT_EQ(AfterLabel(), Expected);
  EXPECT_EQ(Text(11), "640x480");
  EXPECT_EQ(Text(12), "800x600");
  EXPECT_EQ(Text(13), "1024x768");
  // 174 is the length of the form package before the splice, so the total is 174 + 58 = 232 and
  // nothing else in the form grew.
  EXPECT_EQ(RegisteredForms().size(), 174u + Expected.size());
  EXPECT_EQ(Core().OpenEvents(), 0u);
  EXPECT_EQ(Core().Registrations(), 0u);
  // Only the mode list stays allocated.
  EXPECT_EQ(Core().LivePoolBuffers(), 1u) << LivePool();
}

TEST_F(CfgpanelGraphicsModeTest, UntilAGraphicsOutputAppearsTheFormHasNoQuestionTwo) {
  // A missing graphics output is no error: the driver starts, keeps the event for later and
  // registers the form as it stands.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_NE(mGopEvent, nullptr);
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(GopModeCount, 0u);
  EXPECT_EQ(AfterLabel(), Bytes{});
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();

  // A video driver that starts later completes the form when it installs its protocol.
  dxe::GopDouble Gop;
  Modes(Gop, kThreeModes);
  // The installation itself triggers the driver's notification, so the form is complete when this
  // call returns and the event is already closed.
  InstallGop(Gop);
  EXPECT_EQ(mGopEvent, nullptr);
  EXPECT_EQ(GopModeCount, 3u);
  EXPECT_EQ(AfterLabel().size(), 26u + 3 * 10 + 2);

  // Later instances change nothing.
  const Bytes Forms = RegisteredForms();
  // With the event closed nothing listens any more. A query count of 0 shows that the second
  // instance was not even asked for its modes.
  dxe::GopDouble Second;
  Modes(Second, {{1920, 1080}});
  InstallGop(Second);
  EXPECT_EQ(RegisteredForms(), Forms);
  EXPECT_EQ(Second.QueryCount(), 0u);
  EXPECT_EQ(GopModeCount, 3u);
}

TEST_F(CfgpanelGraphicsModeTest, AnInstanceThatFailsIsSkippedForTheNext) {
  struct {
    const char *Why;
    // Break runs after First has received two valid modes, so a case spoils just one property of
    // an otherwise usable instance.
    std::function<void(dxe::GopDouble &)> Break;
    bool NullInterface = false;  // the protocol is installed with a null interface
  } const Cases[] = {
      {"no modes", [](dxe::GopDouble &Gop) { Gop.SetModes(nullptr, 0); }},
      {"null interface", [](dxe::GopDouble &) {}, true},
      {"null Mode", [](dxe::GopDouble &Gop) { Gop.Protocol()->Mode = nullptr; }},
      {"QueryMode fails", [](dxe::GopDouble &Gop) { Gop.FailQueryModeAt(1, EFI_DEVICE_ERROR); }},
      // A mode count that changes while the modes are read: a growing one must not make the
      // reader write past the list it allocated (the driver answers for the modes it adds), a
      // shrinking one must not leave entries unread.
      {"MaxMode grows under the reader",
       [](dxe::GopDouble &Gop) {
         // Three sizes are set but MaxMode is put back to 2, so the reader sees two modes at
         // first. A query then moves the count to 3, and mode 2 is a valid request, so the
         // double's answer does not stop a reader that follows the new count.
         const dxe::GopModeSize Three[] = {{320, 200}, {640, 400}, {640, 350}};
         Gop.SetModes(Three, 3);
         Gop.Protocol()->Mode->MaxMode = 2;
         Gop.ChangeMaxModeOnQuery(1);
       }},
      {"MaxMode shrinks under the reader",
       [](dxe::GopDouble &Gop) { Gop.ChangeMaxModeOnQuery(-1); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // A case needs a fresh machine: the list, the event and the installed protocols of the case
    // before would otherwise spoil the counts below.
    Reboot();
    dxe::GopDouble First;
    Modes(First, {{320, 200}, {640, 400}});
    Case.Break(First);
    dxe::GopDouble Good;
    Modes(Good, kThreeModes);
    // A null interface cannot come from a GopDouble, so this case installs the protocol by hand on
    // a new handle and leaves First out.
    if (Case.NullInterface) {
      EFI_HANDLE Handle = nullptr;
      EXPECT_EQ(Core().InstallProtocol(&Handle, gEfiGraphicsOutputProtocolGuid, nullptr),
                EFI_SUCCESS);
    } else {
      InstallGop(First);
    }
    // The good instance goes in after the broken one, so that the driver has a failing instance to
    // get past.
    InstallGop(Good);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    EXPECT_EQ(ModeList(), (std::vector<ResolutionPair>{{640, 480}, {800, 600}, {1024, 768}}));
    EXPECT_EQ(mGopEvent, nullptr);
    // One live buffer is the good instance's list. A second one would mean that the list begun for
    // the broken instance was not freed.
    EXPECT_EQ(Core().LivePoolBuffers(), 1u) << LivePool();
    // A write past the allocated list would damage the pool, which the mode comparison above
    // cannot reveal.
    EXPECT_TRUE(Core().PoolIntact());
    EXPECT_EQ(Core().PoolFaults(), 0u);
  }
}

TEST_F(CfgpanelGraphicsModeTest, NoUsableInstanceKeepsWaitingWithAnEmptyList) {
  dxe::GopDouble Broken;
  Modes(Broken, kThreeModes);
  // Mode 0 already fails, so no part of this instance's list may be kept.
  Broken.FailQueryModeAt(0, EFI_DEVICE_ERROR);
  // Empty never gets a mode list, which makes it a second kind of unusable instance beside the
  // failing one.
  dxe::GopDouble Empty;
  InstallGop(Broken);
  InstallGop(Empty);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The event must survive failed attempts; without it a later, working video driver could not
  // complete the form.
  EXPECT_NE(mGopEvent, nullptr);
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(GopModeCount, 0u);
  EXPECT_EQ(AfterLabel(), Bytes{});
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
}

TEST_F(CfgpanelGraphicsModeTest, DuplicateModesGiveOptionsWithTheSameTextAndDistinctValues) {
  dxe::GopDouble Gop;
  Modes(Gop, {{800, 600}, {800, 600}});
  InstallGop(Gop);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const Bytes After = AfterLabel();
  ASSERT_EQ(After.size(), 26u + 2 * 10 + 2);
  // The first option starts at byte 26, so its text id is at 28 and its value at 32. The second
  // starts at 36, with its text id at 38 and its value at 42. Reading one byte of the id is enough
  // while ids stay below 256.
  EXPECT_EQ(Text(After[28]), "800x600");
  EXPECT_EQ(Text(After[38]), "800x600");
  EXPECT_EQ(After[32], 0x00);  // value 0
  EXPECT_EQ(After[42], 0x01);  // value 1
}

TEST_F(CfgpanelGraphicsModeTest, AFailedQuestionDiscardsTheListAndTriesTheNextInstance) {
  struct {
    const char *Why;
    dxe::Service Which;
    // Skip is the number of calls that succeed before the failure: 1 with NewString lets the first
    // option's text through and fails on the second.
    UINT32 Skip;
  } const Cases[] = {
      {"text of the second option", dxe::Service::NewString, 1},
      {"the splice's export", dxe::Service::ExportPackageLists, 0},
      {"the database update", dxe::Service::UpdatePackageList, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    Reboot();
    dxe::GopDouble First;
    Modes(First, {{320, 200}, {640, 400}});
    dxe::GopDouble Second;
    Modes(Second, kThreeModes);
    InstallGop(First);
    InstallGop(Second);
    // The failure is armed before Start() and strikes while the question for First is built. It is
    // used up then, so the same service works again for Second.
    Core().FailService(Case.Which, EFI_OUT_OF_RESOURCES, Case.Skip);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    EXPECT_EQ(ModeList(), (std::vector<ResolutionPair>{{640, 480}, {800, 600}, {1024, 768}}));
    // The size is compared rather than the bytes, as the texts already added for First may have
    // shifted the string ids of Second.
    EXPECT_EQ(AfterLabel().size(), 26u + 3 * 10 + 2);
    // The list read from First must be gone although its modes were read without error: modes
    // without a question are of no use to the form.
    EXPECT_EQ(Core().LivePoolBuffers(), 1u) << LivePool();
  }
}

}  // namespace
