// The test core's main line: read the boot manifest, set up interrupts, run one scenario.
#include "Machine/Console.h"
#include "Machine/Interrupts.h"
#include "Machine/Machine.h"
#include "Machine/Memory.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"

namespace keru::platform {
namespace {

constinit RunContext mRun = {};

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
  for (UINTN Index = 0; Index < kCountScenarioCount; Index++) {
    if (SameName(Name, kCountScenarios[Index].Name, Limit)) {
      return &kCountScenarios[Index];
    }
  }
  return nullptr;
}

}  // namespace

const RunContext &Run() {
  return mRun;
}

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
  SetScenarioName(Name);
  Log("keru test core: scenario %s on -machine %s, %s, debug console %s\n", Name,
      mRun.Q35 ? "q35" : "pc", mRun.SecondProcessor ? "2 processors" : "1 processor",
      mRun.ConsoleAttached ? "attached" : "not attached");
  Log("core image 0x%llX..0x%llX, CR3 0x%llX, CS 0x%X\n", (UINT64)__core_start, (UINT64)__core_end,
      ReadCr3(), ReadCodeSegment());
  InterruptsInitialize();
  PeiInitialize(keru::platform::pi::kBootWithFullConfiguration);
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
