// The test core's main line: read the boot manifest, set up interrupts, run one scenario.
#include "Images/Images.h"
#include "Machine/Console.h"
#include "Machine/HangDetector.h"
#include "Machine/Interrupts.h"
#include "Machine/Machine.h"
#include "Machine/Memory.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"

namespace keru::platform {
namespace {

// CoreMain fills this from the manifest before the scenario is looked up; other code reads it
// through Run(), which gives out a const reference.
constinit RunContext mRun = {};

// Name may fill all Limit characters without a NUL. A prefix is no match: "boot" against "boots"
// leaves the loop at index 4, where Wanted still holds 's'. A longer Name fails at Wanted's NUL,
// so Wanted is not read past its end.
bool SameName(const char *Name, const char *Wanted, UINTN Limit) {
  UINTN Index = 0;
  for (; Index < Limit && Name[Index] != '\0'; Index++) {
    if (Name[Index] != Wanted[Index]) {
      return false;
    }
  }
  return Index == Limit ? Wanted[Index] == '\0' : Wanted[Index] == '\0';
}

const Scenario *FindScenario(const char *Name, UINTN Limit) {
  for (UINTN Index = 0; Index < kPeiScenarioCount; Index++) {
    if (SameName(Name, kPeiScenarios[Index].Name, Limit)) {
      return &kPeiScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kS3ScenarioCount; Index++) {
    if (SameName(Name, kS3Scenarios[Index].Name, Limit)) {
      return &kS3Scenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kDxeScenarioCount; Index++) {
    if (SameName(Name, kDxeScenarios[Index].Name, Limit)) {
      return &kDxeScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kLinuxScenarioCount; Index++) {
    if (SameName(Name, kLinuxScenarios[Index].Name, Limit)) {
      return &kLinuxScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kFlashScenarioCount; Index++) {
    if (SameName(Name, kFlashScenarios[Index].Name, Limit)) {
      return &kFlashScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kPowerCutScenarioCount; Index++) {
    if (SameName(Name, kPowerCutScenarios[Index].Name, Limit)) {
      return &kPowerCutScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kLinuxEfiScenarioCount; Index++) {
    if (SameName(Name, kLinuxEfiScenarios[Index].Name, Limit)) {
      return &kLinuxEfiScenarios[Index];
    }
  }
  for (UINTN Index = 0; Index < kCountScenarioCount; Index++) {
    if (SameName(Name, kCountScenarios[Index].Name, Limit)) {
      return &kCountScenarios[Index];
    }
  }
  return nullptr;
}

// A loop without end inside an image, where no scenario expects one.
void ReportHang(const StopReport &Report) {
  Expect(false, "the images run to their end: the processor keeps running one loop at %s",
         DescribeAddress(Report.Rip).Text);
}

// Before the verdict of a failing run: the last status code, and the HOB list for the status
// log reader.
void ReportFailure() {
  ShowLastStatusCode("at the failure");
  if (FindGuidHob(pi::kMemoryLogGuid) != nullptr) {
    DumpHobList();
  }
}

}  // namespace

const RunContext &Run() {
  return mRun;
}

void ShowLastStatusCode(const char *When) {
  const pi::GuidHob *Hob = FindGuidHob(pi::kMemoryLogGuid);
  const auto *Ring = Hob == nullptr ? nullptr : (const MemoryLogView *)(Hob + 1);
  if (Ring == nullptr) {
    Log("%s: no MemoryLog HOB\n", When);
  } else if (Ring->NextRecord == 0 && Ring->WrapCount == 0) {
    Log("%s: no status code in the MemoryLog\n", When);
  } else if (Ring->NextRecord >= kMemoryLogCapacity) {
    Log("%s: the MemoryLog's NextRecord %u lies outside its %u records\n", When, Ring->NextRecord,
        kMemoryLogCapacity);
  } else {
    const UINT32 Last = Ring->NextRecord == 0 ? kMemoryLogCapacity - 1 : Ring->NextRecord - 1u;
    Log("%s: last status code in the MemoryLog: type 0x%08X value 0x%08X (record %u)\n", When,
        Ring->Records[Last].Type, Ring->Records[Last].Value, Last);
  }
}

// Two passes: every image is loaded before the first entry point runs. A failing entry is recorded
// by Expect and the next module is still dispatched.
void DispatchPeiModules() {
  static constexpr ImageId kOrder[] = {kRelayhub, kTraillog, kWakeboot};
  for (ImageId Id : kOrder) {
    LoadStagedImage(Id);
  }
  for (ImageId Id : kOrder) {
    EFI_STATUS Status = DispatchPeim(Id);
    Expect(Status == EFI_SUCCESS, "%s entry returned EFI_SUCCESS (0x%llX)", ImageName(Id), Status);
  }
  Expect(UnexpectedServiceCalls() == 0, "no call of a PEI service that the modules do not use");
}

}  // namespace keru::platform

extern "C" void CoreMain() {
  using namespace keru::platform;
  ConsoleInitialize();
  const auto *Manifest = (const BootManifest *)kManifestAddress;
  char Name[33];
  CopyBytes(Name, Manifest->ScenarioName, 32);
  Name[32] = '\0';
  mRun.ConsoleAttached = (Manifest->Flags & kManifestConsoleAttached) != 0;
  mRun.Q35 = (Manifest->Flags & kManifestMachineQ35) != 0;
  mRun.SecondProcessor = (Manifest->Flags & kManifestSecondProcessor) != 0;
  mRun.Screenshots = (Manifest->Flags & kManifestScreenshots) != 0;
  mRun.Debugger = (Manifest->Flags & kManifestDebugger) != 0;
  SetScenarioName(Name);
  Log("keru test core: scenario %s on -machine %s, %s, debug console %s\n", Name,
      mRun.Q35 ? "q35" : "pc", mRun.SecondProcessor ? "2 processors" : "1 processor",
      mRun.ConsoleAttached ? "attached" : "not attached");
  Log("core image 0x%llX..0x%llX, CR3 0x%llX, CS 0x%X\n", (UINT64)__core_start, (UINT64)__core_end,
      ReadCr3(), ReadCodeSegment());
  InterruptsInitialize();
  PeiInitialize(keru::platform::pi::kBootWithFullConfiguration);
  SetFailureReport(&ReportFailure);
  WatchForHangs(mRun.Debugger ? nullptr : &ReportHang);
  const Scenario *Selected = FindScenario(Manifest->ScenarioName, 32);
  if (Selected == nullptr) {
    Fatal("unknown scenario \"%s\"", Name);
  }
  Log("%s\n", Selected->Summary);
  Expect(DebugConsolePresent() == mRun.ConsoleAttached,
         "port 0x402 reads 0x%02X: console %s as attached", DebugConsoleProbeValue(),
         DebugConsolePresent() ? "present" : "absent");
  Selected->Run();
  FinishScenario();
}
