// The variable "PlatformConfig" and the configuration access of the settings form.
#include "CfgpanelTest.h"

#include <Library/UefiBootServicesTableLib.h>

#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::Bytes;
using keru::test::CfgpanelTest;
using keru::test::CheckLine;
using keru::test::MainFormStateHeader;
using keru::test::Narrow;
using keru::test::Utf16;

// Calls the driver's functions directly instead of starting the image, so the libraries have to be
// connected by hand and no event, protocol or package list of the driver is involved.
class CfgpanelConfigTest : public CfgpanelTest {
 protected:
  void SetUp() override {
    CfgpanelTest::SetUp();
    ConnectLibraries();
    // What DriverEntry does first.
    DebugPortProbe();
  }
  // Points the driver's globals at memory that the fixture owns, not at a pool buffer. ModeList
  // must stay unchanged while the driver uses it. Tests that call this set both globals back
  // before they end, because the vector dies with the fixture and the globals would be left
  // dangling.
  void UseModes(std::vector<ResolutionPair> Modes) {
    ModeList = std::move(Modes);
    mGopModes = ModeList.data();
    GopModeCount = ModeList.size();
  }
  MainFormState State() {
    MainFormState Form;
    // The fill pattern exposes bytes that LoadFormState does not write; a zeroed buffer would hide
    // them.
    std::memset(&Form, 0xAA, sizeof(Form));
    EXPECT_EQ(LoadFormState(&Form), EFI_SUCCESS);
    return Form;
  }
  // A configuration response that sets NextResolutionIndex (and the text, which must not
  // matter).
  std::u16string Response(UINT32 Index) {
    // Eight hex digits and the terminator: index 1 becomes "00000001". It is addressed at offset
    // 0x20 because the text before it takes 16 characters of two bytes. The text value 0078 is a
    // lone "x", which matches no resolution.
    char Value[9];
    std::snprintf(Value, sizeof(Value), "%08x", Index);
    return MainFormStateHeader() +
           Utf16("&OFFSET=0000&WIDTH=0020&VALUE=0078&OFFSET=0020&WIDTH=0004&VALUE=") + Utf16(Value);
  }
  std::vector<ResolutionPair> ModeList;
};

// ---- PlatformConfigRead / PlatformConfigWrite ----------------------------------------------

struct ReadCase {
  // The raw variable contents, which may be shorter or longer than the eight bytes of a record.
  Bytes Stored;
  UINT32 Horizontal;
  UINT32 Vertical;
  // Whether the resolution flag is expected, which takes all eight bytes of the record.
  BOOLEAN Present;
};

TEST_F(CfgpanelConfigTest, ReadTakesWhatTheStoredSizeCovers) {
  const ReadCase Cases[] = {
      {{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}, 1024, 768, TRUE},
      {{0x20, 0x03, 0x00, 0x00}, 800, 0, FALSE},
      {{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}, 800, 600, TRUE},
      {{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00}, 800, 0x258, FALSE},
  };
  for (const ReadCase &Case : Cases) {
    SCOPED_TRACE("a stored variable of " + std::to_string(Case.Stored.size()) + " bytes");
    StoreConfig(Case.Stored);
    PlatformConfigRecord Record = {0xFFFFFFFF, 0xFFFFFFFF};
    ConfigElements Elements = ~0ULL;
    ASSERT_EQ(PlatformConfigRead(&Record, &Elements), EFI_SUCCESS);
    EXPECT_EQ(Record.PreferredHorizontal, Case.Horizontal);
    EXPECT_EQ(Record.PreferredVertical, Case.Vertical);
    EXPECT_EQ(Elements, Case.Present ? ResolutionPresent : 0);
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  }
}

// Covers the three ways a read can end early: no variable, a failure while fetching the data, and
// a failure of the size query. The values 1, 2 and 7 are checked after all three, so a partial
// update in one of them would be noticed.
TEST_F(CfgpanelConfigTest, ReadErrorsLeaveTheCallersRecordAlone) {
  PlatformConfigRecord Record = {1, 2};
  ConfigElements Elements = 7;
  EXPECT_EQ(PlatformConfigRead(&Record, &Elements), EFI_NOT_FOUND);
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  // The last argument lets one call through: the size query succeeds and the second GetVariable
  // call fails.
  Core().FailService(dxe::Service::GetVariable, EFI_DEVICE_ERROR, 1);  // the read of the data
  EXPECT_EQ(PlatformConfigRead(&Record, &Elements), EFI_DEVICE_ERROR);
  Core().FailService(dxe::Service::GetVariable, EFI_DEVICE_ERROR);  // the size query
  EXPECT_EQ(PlatformConfigRead(&Record, &Elements), EFI_DEVICE_ERROR);
  EXPECT_EQ(Record.PreferredHorizontal, 1u);
  EXPECT_EQ(Record.PreferredVertical, 2u);
  EXPECT_EQ(Elements, 7u);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
}

// The stop at the check is owned by the fault sweep (Tests/FaultSweep/
// CfgpanelFaultSweepTest.cpp, AllocatePool_0_PreferenceAtEntry); here what the read returns
// when a debugger releases it.
TEST_F(CfgpanelConfigTest, ReadWithoutPoolMemoryFailsWhenReleased) {
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  PlatformConfigRecord Record = {1, 2};
  ConfigElements Elements = 7;
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(PlatformConfigRead(&Record, &Elements), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(keru::test::ConsistsOfAssertions(Console(), "MdePkg/Library/UefiLib/UefiLib",
                                               "*Value != ((void *) 0)"))
      << Console();
  EXPECT_EQ(Record.PreferredHorizontal, 1u);
  EXPECT_EQ(Elements, 7u);
}

TEST_F(CfgpanelConfigTest, WriteStoresEightBytesNonVolatile) {
  // Starts from a longer variable, so the comparison below also proves that the write replaces all
  // 12 bytes and leaves no tail.
  StoreConfig(Bytes(12, 0x11));
  const PlatformConfigRecord Record = {800, 600};
  ASSERT_EQ(PlatformConfigWrite(&Record), EFI_SUCCESS);
  EXPECT_EQ(StoredConfig(), (Bytes{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  // 7 is non-volatile (1) plus boot service access (2) plus runtime access (4).
  EXPECT_EQ(Store().Find(kPlatformConfigName, PlatformSettingsGuid)->Attributes, 7u);
  // A failure of SetVariable has to reach the caller unchanged.
  Core().FailService(dxe::Service::SetVariable, EFI_WRITE_PROTECTED);
  EXPECT_EQ(PlatformConfigWrite(&Record), EFI_WRITE_PROTECTED);
}

// ---- LoadFormState ----------------------------------------------------------------------

struct FormStateCase {
  // Names the case in failure messages.
  const char *Why;
  Bytes Stored;  // empty: no variable
  std::vector<ResolutionPair> Modes;
  // The text expected in the form, at most 15 characters because the field holds 16 with its
  // terminator.
  const char *Text;
  // The expected position in Modes, or 0 when the stored resolution is not found there.
  UINT32 Index;
};

// The text comes from the variable alone, while the index needs a match in the mode list. That is
// why 720x400 is shown although no mode has it, with index 0 as the fallback. Of two equal modes
// the first wins. The widest values would need 21 characters and are cut to 15, "4294967295x4294",
// which leaves room for the terminator.
TEST_F(CfgpanelConfigTest, FormStateShowsTheStoredResolutionAndItsFirstMode) {
  const Bytes Xga = {0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
  const FormStateCase Cases[] = {
      {"no variable", {}, {{640, 480}, {1024, 768}}, "Unset", 0},
      {"short variable", {0x20, 0x03, 0x00, 0x00}, {{800, 600}}, "Unset", 0},
      {"among the modes", Xga, {{640, 480}, {800, 600}, {1024, 768}}, "1024x768", 2},
      {"not among the modes",
       {0xD0, 0x02, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00},
       {{640, 480}, {800, 600}},
       "720x400",
       0},
      {"twice among the modes", Xga, {{640, 480}, {1024, 768}, {1024, 768}}, "1024x768", 1},
      {"no mode list yet", Xga, {}, "1024x768", 0},
      {"widest values", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, "4294967295x4294", 0},
  };
  for (const FormStateCase &Case : Cases) {
    // The store keeps its contents between cases, so without the removal the cases that expect
    // "Unset" could see an earlier variable.
    Store().Remove(kPlatformConfigName, PlatformSettingsGuid);
    if (!Case.Stored.empty()) {
      StoreConfig(Case.Stored);
    }
    UseModes(Case.Modes);
    const MainFormState Form = State();
    EXPECT_EQ(Narrow(Form.CurrentResolutionText), Case.Text) << Case.Why;
    EXPECT_EQ(Form.NextResolutionIndex, Case.Index) << Case.Why;
    // Nothing but the text and its terminator: the rest of the field stays zero.
    const UINTN Used = std::char_traits<char16_t>::length(Form.CurrentResolutionText);
    // State() fills the structure with 0xAA first, so zeros here were written by LoadFormState.
    // Starting at Used includes the terminator in the check.
    for (UINTN Index = Used; Index < 16; ++Index) {
      EXPECT_EQ(Form.CurrentResolutionText[Index], 0) << Case.Why << " char " << Index;
    }
  }
  // The globals still point into ModeList and must not outlive it.
  mGopModes = nullptr;
  GopModeCount = 0;
}

// ---- ExtractConfig ------------------------------------------------------------------------

TEST_F(CfgpanelConfigTest, ExtractAnswersTheRequestThroughTheRoutingProtocol) {
  // The request names the index before the text, so the answer cannot depend on the elements
  // following the order of the structure.
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  UseModes({{640, 480}, {800, 600}, {1024, 768}});
  std::u16string Request =
      MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0004&OFFSET=0000&WIDTH=0010");
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(ExtractConfig(&SettingsConfigAccess, Request.data(), &Progress, &Results), EFI_SUCCESS);
  // On success Progress points at the terminator of the request, which is one past its last
  // character.
  EXPECT_EQ(Progress, Request.data() + Request.size());
  // "1024x768" as UTF-16 over the 16 bytes asked for, last byte first.
  const std::string Text = Narrow(Results);
  // 1024x768 is the third mode, so its zero-based index is 2.
  EXPECT_NE(Text.find("&OFFSET=0020&WIDTH=0004&VALUE=00000002"), std::string::npos) << Text;
  // Sixteen bytes are the eight characters without a terminator. Read as one little-endian number,
  // the last character "8" (0038) comes first and the leading "1" (0031) comes last.
  EXPECT_NE(Text.find("&OFFSET=0000&WIDTH=0010&VALUE=00380036003700780034003200300031"),
            std::string::npos)
      << Text;
  // The result string is a pool buffer that belongs to the caller.
  gBS->FreePool(Results);
  mGopModes = nullptr;
  GopModeCount = 0;
}

// In the first case "&OFFSET=0&WIDTH=4" is 9 + 8 = 17 characters, so Progress must point 17 past
// the header, at "&LABEL=1". In the second, offset 0x20 plus 8 bytes ends at 40, while the state
// has 32 bytes of text and 4 of index. The driver returns the routing status unchanged and prints
// the unprocessed rest, or "<null string>" when there is none.
TEST_F(CfgpanelConfigTest, ExtractPassesRoutingErrorsOnAndReportsThem) {
  struct {
    const char *Why;
    std::u16string Request;
    EFI_STATUS Expected;
    INTN Progress;  // characters into Request; -1: not looked at
    const char *Message;
  } const Cases[] = {
      {"element that is no block name", MainFormStateHeader() + Utf16("&OFFSET=0&WIDTH=4&LABEL=1"),
       EFI_INVALID_PARAMETER, static_cast<INTN>(MainFormStateHeader().size() + 17),
       "ExtractConfig: BlockToConfig(): Invalid Parameter, Progress=\"&LABEL=1\"\r\n"},
      {"past the end of the state", MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0008"),
       EFI_DEVICE_ERROR, -1,
       "ExtractConfig: BlockToConfig(): Device Error, Progress=\"<null string>\"\r\n"},
      {"no header", Utf16("OFFSET=0&WIDTH=4"), EFI_INVALID_PARAMETER, 0,
       "ExtractConfig: BlockToConfig(): Invalid Parameter, Progress=\"OFFSET=0&WIDTH=4\"\r\n"},
  };
  for (const auto &Case : Cases) {
    // The complete console text is compared, so output of the previous case has to go.
    Machine().ClearConsole();
    // EFI_STRING points to writable characters and the table is const, so the call gets a copy.
    // Progress is then compared with positions in this copy.
    std::u16string Request = Case.Request;
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    EXPECT_EQ(ExtractConfig(&SettingsConfigAccess, Request.data(), &Progress, &Results),
              Case.Expected)
        << Case.Why;
    if (Case.Progress >= 0) {
      EXPECT_EQ(Progress, Request.data() + Case.Progress) << Case.Why;
    }
    EXPECT_EQ(Console(), Case.Message) << Case.Why;
  }
  // A null request goes to the routing protocol too, which refuses it.
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(ExtractConfig(&SettingsConfigAccess, nullptr, &Progress, &Results),
            EFI_INVALID_PARAMETER);
  // Failed extractions must also release the buffers they used; the check covers the table cases
  // and the null request together.
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
}

// The form state is built before the request is looked at. When that fails, nothing of the request
// has been processed, so Progress is its first character and the routing protocol is not called.
TEST_F(CfgpanelConfigTest, ExtractWithoutAFormStateReportsTheStartOfTheRequest) {
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  Core().FailService(dxe::Service::GetVariable, EFI_DEVICE_ERROR);
  std::u16string Request = MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0004");
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(ExtractConfig(&SettingsConfigAccess, Request.data(), &Progress, &Results),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Progress, Request.data());
  EXPECT_EQ(Core().Calls(dxe::Service::BlockToConfig), 0u);
}

// ---- RouteConfig --------------------------------------------------------------------------

TEST_F(CfgpanelConfigTest, RouteStoresTheChosenModeWhateverTheTextSays) {
  UseModes({{640, 480}, {800, 600}, {1024, 768}});
  std::u16string Configuration = Response(1);
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(RouteConfig(&SettingsConfigAccess, Configuration.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Configuration.data() + Configuration.size());
  EXPECT_EQ(StoredConfig(), (Bytes{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  // Written again even when nothing changed.
  const UINTN Writes = Store().Writes();
  ASSERT_EQ(RouteConfig(&SettingsConfigAccess, Configuration.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Store().Writes(), Writes + 1);
  mGopModes = nullptr;
  GopModeCount = 0;
}

// The index must be below the mode count. For three modes that rules out 3, the first value past
// the end, and 0xFFFFFFFF; for an empty list even 0 is refused, although 0 is also the index the
// form shows when nothing matches.
TEST_F(CfgpanelConfigTest, RouteRefusesIndexesOutsideTheModeList) {
  // A known variable is in place so that an unwanted write would change it.
  StoreConfig({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
  const Bytes Before = StoredConfig();
  for (const std::vector<ResolutionPair> &Modes :
       {std::vector<ResolutionPair>{{640, 480}, {800, 600}, {1024, 768}},
        std::vector<ResolutionPair>{}}) {
    UseModes(Modes);
    for (UINT32 Index : {0u, 3u, 0xFFFFFFFFu}) {
      // Index 0 is valid for the three-mode list and is tested as a refusal with the empty list
      // alone.
      if (Index < Modes.size()) {
        continue;
      }
      std::u16string Configuration = Response(Index);
      EFI_STRING Progress = nullptr;
      EXPECT_EQ(RouteConfig(&SettingsConfigAccess, Configuration.data(), &Progress),
                EFI_INVALID_PARAMETER)
          << Modes.size() << " modes, index " << Index;
      // The response itself is well formed, but since none of it was applied Progress goes back to
      // its start.
      EXPECT_EQ(Progress, Configuration.data());
    }
  }
  EXPECT_EQ(StoredConfig(), Before);
  mGopModes = nullptr;
  GopModeCount = 0;
}

// In the malformed case "&OFFSET=0020&WIDTH=0004&VALUE=1" is 12 + 11 + 8 = 31 characters, so
// Progress points at "&PAD=0". In the last case offset 0x22 plus 4 bytes ends at 38, two past the
// 36-byte state. Variable errors print nothing and leave Progress at the start.
TEST_F(CfgpanelConfigTest, RouteFailuresStoreNothing) {
  UseModes({{640, 480}, {800, 600}});
  struct {
    const char *Why;
    // The service made to fail; Count stands for none, and the error then comes from the
    // configuration text itself.
    dxe::Service Which;
    EFI_STATUS Status;
    std::u16string Configuration;
    INTN Progress;  // -1: undefined
    const char *Message;
  } const Cases[] = {
      {"variable read error", dxe::Service::GetVariable, EFI_DEVICE_ERROR, Response(1), 0, ""},
      {"variable write error", dxe::Service::SetVariable, EFI_WRITE_PROTECTED, Response(1), 0, ""},
      {"malformed element", dxe::Service::Count, 0,
       MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0004&VALUE=1&PAD=0"),
       static_cast<INTN>(MainFormStateHeader().size() + 31),
       "RouteConfig: ConfigToBlock(): Invalid Parameter, Progress=\"&PAD=0\"\r\n"},
      {"element past the state", dxe::Service::Count, 0,
       MainFormStateHeader() + Utf16("&OFFSET=0022&WIDTH=0004&VALUE=1"), -1,
       "RouteConfig: ConfigToBlock(): Buffer Too Small, Progress=\"<null string>\"\r\n"},
  };
  for (const auto &Case : Cases) {
    Store().Remove(kPlatformConfigName, PlatformSettingsGuid);
    // 640x480 differs from the 800x600 that Response(1) selects, so a write that should not happen
    // would be seen.
    StoreConfig({0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00});
    Machine().ClearConsole();
    // Drops injected failures left by an earlier case, so that the text cases fail for their own
    // reason.
    Core().ClearFailures();
    if (Case.Which != dxe::Service::Count) {
      Core().FailService(Case.Which, Case.Status);
    }
    std::u16string Configuration = Case.Configuration;
    EFI_STRING Progress = nullptr;
    // The table has no expected status; that the call fails is enough, and the message tells the
    // text errors apart.
    EXPECT_TRUE(EFI_ERROR(RouteConfig(&SettingsConfigAccess, Configuration.data(), &Progress)))
        << Case.Why;
    if (Case.Progress >= 0) {
      EXPECT_EQ(Progress, Configuration.data() + Case.Progress) << Case.Why;
    }
    EXPECT_EQ(Console(), Case.Message) << Case.Why;
    EXPECT_EQ(StoredConfig(), (Bytes{0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00})) << Case.Why;
  }
  mGopModes = nullptr;
  GopModeCount = 0;
}

// ---- Callback -----------------------------------------------------------------------------

TEST_F(CfgpanelConfigTest, CallbackAnswersTheTwoActionsOnChangeOnly) {
  struct {
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    EFI_STATUS Status;
    EFI_BROWSER_ACTION_REQUEST Request;
  } const Cases[] = {
      {EFI_BROWSER_ACTION_CHANGED, CommitExitQuestion, EFI_SUCCESS,
       EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, DiscardExitQuestion, EFI_SUCCESS,
       EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, NextResolutionQuestion, EFI_SUCCESS, 0x77},
      {EFI_BROWSER_ACTION_CHANGING, CommitExitQuestion, EFI_UNSUPPORTED, 0x77},
      {EFI_BROWSER_ACTION_FORM_OPEN, DiscardExitQuestion, EFI_UNSUPPORTED, 0x77},
      {EFI_BROWSER_ACTION_SUBMITTED, CommitExitQuestion, EFI_UNSUPPORTED, 0x77},
  };
  for (const auto &Case : Cases) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = 0x77;
    EXPECT_EQ(Callback(&SettingsConfigAccess, Case.Action, Case.Question, EFI_IFR_TYPE_ACTION,
                       &Value, &Request),
              Case.Status)
        << Case.Action << "/" << Case.Question;
    EXPECT_EQ(Request, Case.Request) << Case.Action << "/" << Case.Question;
  }
}

// ---- Output pointers the browser left out ---------------------------------------------------

TEST_F(CfgpanelConfigTest, MissingOutputPointersAreRefusedInsteadOfWrittenThrough) {
  UseModes({{640, 480}, {800, 600}});
  std::u16string Request = MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0004");
  std::u16string Configuration = Response(1);
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(ExtractConfig(&SettingsConfigAccess, Request.data(), nullptr, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ExtractConfig(&SettingsConfigAccess, Request.data(), &Progress, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteConfig(&SettingsConfigAccess, Configuration.data(), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoredConfig(), Bytes{});
  for (EFI_QUESTION_ID Question : {CommitExitQuestion, DiscardExitQuestion}) {
    EFI_IFR_TYPE_VALUE Value{};
    EXPECT_EQ(Callback(&SettingsConfigAccess, EFI_BROWSER_ACTION_CHANGED, Question,
                       EFI_IFR_TYPE_ACTION, &Value, nullptr),
              EFI_INVALID_PARAMETER)
        << "question " << Question;
  }
  EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  mGopModes = nullptr;
  GopModeCount = 0;
}

}  // namespace
