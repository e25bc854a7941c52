// cfgpanel with every DXE service call it makes failing in turn, over one whole boot: the
// entry with a stored preference and two graphics output protocols already installed (the
// first one's modes make the form; the second is there for the notification to fall back on),
// one ExtractConfig and one RouteConfig as the setup browser makes them, and the unload.
// Whatever fails, the driver either stops at its check or leaves no pool buffer and nothing
// published behind once the entry has failed or the image is unloaded.
#include "FaultSweep.h"

#include <Tests/KeruPkg/cfgpanel/CfgpanelTest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

using keru::test::AssertionLine;
using keru::test::Bytes;
using keru::test::CfgpanelTest;
using keru::test::CheckLine;
using keru::test::EndsWithAssertion;
using keru::test::MainFormStateHeader;
using keru::test::Narrow;
using keru::test::Utf16;
using namespace keru::test::sweep;
using dxe::Service;

using dxe::ServiceName;

// Every service but the two whose failure the double does not model (RaiseTpl returns the
// old level, PcdGet32 a value): also those the driver does not call now, so that a new call
// of one of them finds no row.
bool Swept(Service Which) {
  return Which != Service::RaiseTpl && Which != Service::PcdGet32;
}

const std::string kPlatform = "KeruPkg/cfgpanel/Platform";
const std::string kUefiLib = "MdePkg/Library/UefiLib/UefiLib";
const std::string kHiiServices = "MdeModulePkg/Library/UefiHiiServicesLib/UefiHiiServicesLib";
const std::string kPcdLib = "MdePkg/Library/DxePcdLib/DxePcdLib";
const std::string kPoolLib = "MdePkg/Library/UefiMemoryAllocationLib/MemoryAllocationLib";
const std::string kHiiLib = "MdeModulePkg/Library/UefiHiiLib/HiiLib";

const Bytes kXga = {0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
const std::vector<dxe::GopModeSize> kFirstModes = {{800, 600}, {1280, 1024}};
// Bytes of the forms package beyond the stored 174: the one-of, 10 per option and the END.
constexpr UINTN QuestionBytes(UINTN Options) {
  return 26 + 10 * Options + 2;
}

// What one boot left behind.
struct Outcome {
  EFI_STATUS Entry = EFI_SUCCESS;
  UINT32 Width = 0;  // the two video settings after the entry
  UINT32 Height = 0;
  std::vector<std::pair<UINT32, UINT32>> Modes;  // the mode list after the entry
  bool EventOpen = false;                        // still waiting for a graphics output
  UINTN FormGrowth = 0;                          // bytes spliced into the form
  std::optional<EFI_STATUS> Extract;             // (not called after a failed entry)
  bool ExtractProgressAtStart = false;
  std::string ExtractedIndex;  // the VALUE of NextResolutionIndex in the results
  std::optional<EFI_STATUS> Route;
  bool RouteProgressAtStart = false;
  Bytes Stored;                     // "PlatformConfig" at the end
  std::vector<EFI_STATUS> Unloads;  // each unload attempt, until one succeeds
  UINTN PoolLeft = 0;               // live pool buffers at the end
  UINTN Published = 0;              // protocols, package lists, events, registrations at the end
  std::string Console;
  bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &Value, std::ostream *Out) {
  auto Status = [](const std::optional<EFI_STATUS> &Result) {
    std::ostringstream Text;
    if (Result.has_value()) {
      Text << "0x" << std::hex << std::uppercase << *Result;
    } else {
      Text << "not called";
    }
    return Text.str();
  };
  *Out << "{Entry " << Status(Value.Entry) << ", video " << Value.Width << "x" << Value.Height
       << ", " << Value.Modes.size() << " modes";
  for (const auto &[Horizontal, Vertical] : Value.Modes) {
    *Out << " " << Horizontal << "x" << Vertical;
  }
  *Out << ", event " << (Value.EventOpen ? "open" : "closed") << ", form +" << Value.FormGrowth
       << ", Extract " << Status(Value.Extract) << (Value.ExtractProgressAtStart ? " at start" : "")
       << " index " << Value.ExtractedIndex << ", Route " << Status(Value.Route)
       << (Value.RouteProgressAtStart ? " at start" : "") << ", stored";
  for (UINT8 Byte : Value.Stored) {
    *Out << " " << std::hex << std::uppercase << static_cast<unsigned>(Byte) << std::dec;
  }
  *Out << ", unloads";
  for (EFI_STATUS Unload : Value.Unloads) {
    *Out << " " << Status(Unload);
  }
  *Out << ", pool left " << Value.PoolLeft << ", published " << Value.Published << ", console \""
       << Value.Console << "\"}";
}

// The boot without any failure.
Outcome Clean() {
  Outcome Result;
  Result.Width = 1024;
  Result.Height = 768;
  Result.Modes = {{800, 600}, {1280, 1024}};
  Result.FormGrowth = QuestionBytes(2);
  Result.Extract = EFI_SUCCESS;
  Result.ExtractedIndex = "00000000";  // 1024x768 is not among the first instance's modes
  Result.Route = EFI_SUCCESS;
  Result.Stored = {0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};  // its mode 1, 1280x1024
  Result.Unloads = {EFI_SUCCESS};
  return Result;
}

// What a failing call changes in the boot, against Clean(); null for a stop.
using Change = void (*)(Outcome &);

struct Expect {
  Change Changes = nullptr;
  // A stop: ASSERT_EFI_ERROR or ASSERT_RETURN_ERROR's first line ("" for a plain check),
  // then the assertion line of Path and Condition (at whatever line the check stands, or,
  // with an Occurrence, at the line of that occurrence of the check of Checked in Path).
  std::string Preamble;
  std::string Path;
  std::string Condition;
  std::string Checked = "";
  UINTN Occurrence = 0;
};

Expect Becomes(Change What) {
  return {What, "", "", ""};
}
Expect StopsAt(const std::string &Path, const std::string &Condition) {
  return {nullptr, "", Path, Condition};
}
Expect StopsAtEfiError(const std::string &Path) {
  return {nullptr, EfiErrorPreamble(), Path, "!EFI_ERROR (Status)"};
}
// At the Occurrence-th ASSERT_RETURN_ERROR (Checked) of Path.
Expect StopsAtReturnError(const std::string &Path, const std::string &Checked, UINTN Occurrence) {
  return {nullptr, "\r\nASSERT_RETURN_ERROR (Status = " + kInjectedName + ")\r\n",
          Path,    "!RETURN_ERROR (" + Checked + ")",
          Checked, Occurrence};
}

using SweepRow = Row<Service, Expect>;
using SweepCase = Case<SweepRow>;

// The preference cannot be read at entry: reported, no video settings written.
void NoPreference(Outcome &Boot) {
  Boot.Width = 0;
  Boot.Height = 0;
  Boot.Console = "ExecutePlatformConfig: failed to load platform config: " + kInjectedName + "\r\n";
}

// The entry fails: nothing published and nothing allocated is left, the image is gone; the
// video settings stay written.
void Refused(Outcome &Boot, EFI_STATUS Status) {
  Boot.Entry = Status;
  Boot.Modes.clear();
  Boot.FormGrowth = 0;
  Boot.Extract.reset();
  Boot.ExtractedIndex.clear();
  Boot.Route.reset();
  Boot.Stored = kXga;
  Boot.Unloads.clear();
}
void RefusedWithTheFailure(Outcome &Boot) {
  Refused(Boot, kInjected);
}
void RefusedOutOfResources(Outcome &Boot) {
  Refused(Boot, EFI_OUT_OF_RESOURCES);
}

// The first graphics output cannot be used: its list is dropped and the second one's modes
// make the form.
void SecondInstance(Outcome &Boot) {
  Boot.Modes = {{640, 480}, {800, 600}, {1024, 768}};
  Boot.FormGrowth = QuestionBytes(3);
  Boot.ExtractedIndex = "00000002";
  Boot.Stored = {0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00};  // 800x600
}

// No graphics output was found: the driver keeps waiting with no list; every index is
// refused.
void Waiting(Outcome &Boot) {
  Boot.Modes.clear();
  Boot.EventOpen = true;
  Boot.FormGrowth = 0;
  Boot.Route = EFI_INVALID_PARAMETER;
  Boot.RouteProgressAtStart = true;
  Boot.Stored = kXga;
}

void ExtractWithoutFormState(Outcome &Boot) {
  Boot.Extract = kInjected;
  Boot.ExtractProgressAtStart = true;
  Boot.ExtractedIndex.clear();
}

void RouteWithoutFormState(Outcome &Boot) {
  Boot.Route = kInjected;
  Boot.RouteProgressAtStart = true;
  Boot.Stored = kXga;
}

void ExtractRoutingFails(Outcome &Boot) {
  Boot.Extract = kInjected;
  Boot.ExtractedIndex.clear();
  // Progress is undefined after EFI_DEVICE_ERROR and is not printed.
  Boot.Console =
      "ExtractConfig: BlockToConfig(): " + kInjectedName + ", Progress=\"<null string>\"\r\n";
}

void RouteRoutingFails(Outcome &Boot) {
  Boot.Route = kInjected;
  Boot.Stored = kXga;
  // The failing routing protocol left Progress as the browser passed it, null.
  Boot.Console =
      "RouteConfig: ConfigToBlock(): " + kInjectedName + ", Progress=\"<null string>\"\r\n";
}

void UnloadRefused(Outcome &Boot) {
  Boot.Unloads = {kInjected, EFI_SUCCESS};
}

const std::vector<SweepRow> &Rows() {
  static const std::vector<SweepRow> Table = {
      // Library start-up and the loaded image: a missing service stops the driver.
      {Service::LocateProtocol, 0, 0, "device path utilities", StopsAtEfiError(kUefiLib)},
      {Service::LocateProtocol, 1, 3, "HII protocols", StopsAtEfiError(kHiiServices)},
      {Service::HandleProtocol, 0, 0, "loaded image", StopsAtEfiError(kPlatform)},
      // The stored preference.
      {Service::GetVariable, 0, 1, "preference at entry", Becomes(NoPreference)},
      {Service::AllocatePool, 0, 0, "preference at entry",
       StopsAt(kUefiLib, "*Value != ((void *) 0)")},
      {Service::LocateProtocol, 4, 4, "PCD protocol", StopsAtEfiError(kPcdLib)},
      {Service::PcdSet32, 0, 0, "video width", StopsAtReturnError(kPlatform, "PcdStatus", 1)},
      {Service::PcdSet32, 1, 1, "video height", StopsAtReturnError(kPlatform, "PcdStatus", 2)},
      // Publication, each failure undone.
      {Service::InstallMultipleProtocolInterfaces, 0, 0, "device path and config access",
       Becomes(RefusedWithTheFailure)},
      {Service::AllocatePool, 1, 1, "package list", Becomes(RefusedOutOfResources)},
      {Service::NewPackageList, 0, 0, "package list", Becomes(RefusedOutOfResources)},
      {Service::CreateEvent, 0, 0, "graphics output event", Becomes(RefusedWithTheFailure)},
      {Service::RegisterProtocolNotify, 0, 0, "graphics output notification",
       Becomes(RefusedWithTheFailure)},
      {Service::SignalEvent, 0, 0, "graphics output event", StopsAtEfiError(kPlatform)},
      // The notification and the first graphics output.
      {Service::LocateProtocol, 5, 5, "first graphics output", Becomes(Waiting)},
      {Service::AllocatePool, 2, 2, "mode list", Becomes(SecondInstance)},
      {Service::QueryMode, 0, 1, "modes", Becomes(SecondInstance)},
      {Service::AllocatePool, 3, 6, "opcode handles", Becomes(SecondInstance)},
      {Service::GetLanguages, 0, 3, "option texts", Becomes(SecondInstance)},
      {Service::AllocatePool, 7, 8, "option texts", Becomes(SecondInstance)},
      {Service::NewString, 0, 1, "option texts", Becomes(SecondInstance)},
      {Service::SetString, 0, 1, "option texts", Becomes(SecondInstance)},
      {Service::ExportPackageLists, 0, 1, "form splice", Becomes(SecondInstance)},
      {Service::AllocatePool, 9, 11, "form splice", Becomes(SecondInstance)},
      {Service::UpdatePackageList, 0, 0, "form splice", Becomes(SecondInstance)},
      {Service::CloseEvent, 0, 0, "graphics output event", StopsAtEfiError(kPlatform)},
      // The setup browser's calls.
      {Service::GetVariable, 2, 3, "ExtractConfig form state", Becomes(ExtractWithoutFormState)},
      {Service::AllocatePool, 12, 12, "ExtractConfig form state",
       StopsAt(kUefiLib, "*Value != ((void *) 0)")},
      {Service::BlockToConfig, 0, 0, "ExtractConfig results", Becomes(ExtractRoutingFails)},
      {Service::GetVariable, 4, 5, "RouteConfig form state", Becomes(RouteWithoutFormState)},
      {Service::AllocatePool, 13, 13, "RouteConfig form state",
       StopsAt(kUefiLib, "*Value != ((void *) 0)")},
      {Service::ConfigToBlock, 0, 0, "RouteConfig response", Becomes(RouteRoutingFails)},
      {Service::SetVariable, 0, 0, "RouteConfig preference", Becomes(RouteWithoutFormState)},
      // Unload.
      {Service::UninstallMultipleProtocolInterfaces, 0, 0, "unload", Becomes(UnloadRefused)},
      {Service::RemovePackageList, 0, 0, "unload", StopsAtEfiError(kHiiLib)},
      // Every buffer the driver frees: a refused free stops it, wherever it comes.
      {Service::FreePool, 0, 15, "every buffer", StopsAtEfiError(kPoolLib)},
  };
  return Table;
}

class CfgpanelFaultSweepTest : public CfgpanelTest,
                               public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    CfgpanelTest::SetUp();
    StoreConfig(kXga);
    First.SetModes(kFirstModes.data(), static_cast<UINT32>(kFirstModes.size()));
    Second.SetModes(kThreeModes.data(), static_cast<UINT32>(kThreeModes.size()));
    InstallGop(First);
    InstallGop(Second);
    for (UINTN Index = 0; Index < static_cast<UINTN>(Service::Count); ++Index) {
      Baseline[Index] = Core().Calls(static_cast<Service>(Index));
    }
    Machine().ClearConsole();
  }

  UINTN CallsSince(Service Which) {
    return Core().Calls(Which) - Baseline[static_cast<UINTN>(Which)];
  }

  // The boot: the DXE core starts the driver, the setup browser reads the form state and
  // submits mode 1, the image is unloaded (again, if the first unload is refused). The
  // browser's own buffers are freed behind the services' backs, so that only the driver's
  // calls are counted.
  Outcome Run() {
    Outcome Result;
    Result.Entry = Start();
    Result.Width = Pcd(ConsoleWidthToken);
    Result.Height = Pcd(ConsoleHeightToken);
    for (UINTN Index = 0; Index < GopModeCount && mGopModes != nullptr; ++Index) {
      Result.Modes.emplace_back(mGopModes[Index].Horizontal, mGopModes[Index].Vertical);
    }
    Result.EventOpen = mGopEvent != nullptr;
    const UINTN FormSize = RegisteredForms().size();
    Result.FormGrowth =
        FormSize == 0 ? 0 : FormSize - (sizeof(SettingsFormPackage) - sizeof(UINT32));

    if (!EFI_ERROR(Result.Entry)) {
      std::u16string Request = MainFormStateHeader() + Utf16("&OFFSET=0020&WIDTH=0004");
      EFI_STRING Progress = nullptr;
      EFI_STRING Results = nullptr;
      Result.Extract = SettingsConfigAccess.ExtractConfig(&SettingsConfigAccess, Request.data(),
                                                          &Progress, &Results);
      Result.ExtractProgressAtStart = Progress == Request.data();
      if (!EFI_ERROR(*Result.Extract) && Results != nullptr) {
        const std::string Text = Narrow(Results);
        const auto Value = Text.rfind("&VALUE=");
        Result.ExtractedIndex = Value == std::string::npos ? Text : Text.substr(Value + 7);
        Core().Pool().Free(Results, dxe::PoolOwner::Client);
      }

      std::u16string Configuration =
          MainFormStateHeader() +
          Utf16("&OFFSET=0000&WIDTH=0020&VALUE=0078&OFFSET=0020&WIDTH=0004&VALUE=00000001");
      Progress = nullptr;
      Result.Route =
          SettingsConfigAccess.RouteConfig(&SettingsConfigAccess, Configuration.data(), &Progress);
      Result.RouteProgressAtStart = Progress == Configuration.data();
    }
    Result.Stored = StoredConfig();

    if (!EFI_ERROR(Result.Entry)) {
      do {
        Result.Unloads.push_back(Core().UnloadImage(ImageHandle));
      } while (EFI_ERROR(Result.Unloads.back()) && Result.Unloads.size() < 2);
    }
    Result.PoolLeft = Core().LivePoolBuffers();
    Result.Published = Core().HasProtocol(ImageHandle, gEfiHiiConfigAccessProtocolGuid) +
                       Core().HasProtocol(ImageHandle, gEfiDevicePathProtocolGuid) +
                       Core().PackageListCount() + Core().OpenEvents() + Core().Registrations();
    Result.Console = Console();
    return Result;
  }

  dxe::GopDouble First;
  dxe::GopDouble Second;
  UINTN Baseline[static_cast<UINTN>(Service::Count)] = {};
};

TEST_F(CfgpanelFaultSweepTest, CleanRunMakesTheCallsTheTableLists) {
  EXPECT_EQ(Run(), Clean()) << LivePool();
  for (UINTN Index = 0; Index < static_cast<UINTN>(Service::Count); ++Index) {
    const auto Which = static_cast<Service>(Index);
    if (Swept(Which)) {
      EXPECT_EQ(
          CoverageGaps(Rows(), Which, CallsSince(Which), [](const SweepRow &) { return true; }), "")
          << ServiceName(Which);
    }
  }
}

TEST_P(CfgpanelFaultSweepTest, FailingCallDoesWhatTheModuleSays) {
  const SweepRow &Failing = *GetParam().From;
  const Expect &Expected = Failing.Expected;
  Core().FailService(Failing.Service, kInjected, static_cast<UINT32>(GetParam().Call), 1);
  std::optional<Outcome> Result;
  const auto Stop = keru::test::RunUntilDeadLoop([&] { Result = Run(); });
  ASSERT_GT(CallsSince(Failing.Service), GetParam().Call) << "the failing call was never made";

  if (Expected.Changes == nullptr) {
    ASSERT_TRUE(Stop.has_value()) << "expected a stop";
    EXPECT_TRUE(EndsWithAssertion(*Stop, Expected.Path, Expected.Condition))
        << "console: " << *Stop;
    // The preamble of ASSERT_EFI_ERROR or ASSERT_RETURN_ERROR stands right before the line.
    const auto Line = Stop->rfind("ASSERT " + Expected.Path + "(");
    ASSERT_NE(Line, std::string::npos) << "console: " << *Stop;
    EXPECT_EQ(
        Stop->substr(Line - std::min(Line, Expected.Preamble.size()), Expected.Preamble.size()),
        Expected.Preamble)
        << "console: " << *Stop;
    if (Expected.Occurrence != 0) {
      const std::string Source = Expected.Path + ".cpp";
      EXPECT_EQ(
          Stop->substr(Line),
          AssertionLine(Expected.Path, CheckLine(Source, Expected.Checked, Expected.Occurrence),
                        Expected.Condition));
    }
  } else {
    ASSERT_FALSE(Stop.has_value()) << "console: " << *Stop;
    Outcome Boot = Clean();
    Expected.Changes(Boot);
    EXPECT_EQ(*Result, Boot) << LivePool();
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, CfgpanelFaultSweepTest, ::testing::ValuesIn(Expand(Rows())),
                         [](const ::testing::TestParamInfo<SweepCase> &Info) {
                           return CaseName(ServiceName(Info.param.From->Service), Info.param.Call,
                                           Info.param.From->Site);
                         });

}  // namespace
