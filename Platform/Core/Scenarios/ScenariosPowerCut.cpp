// Power cuts on the variable store (./keru powercut): a writer that updates "PlatformConfig"
// again and again with a strictly increasing width while the harness kills the emulator at
// a moment drawn from its seed, and boots again on the same variables file. Each boot first
// says what it found, so the harness judges the cut before: "PlatformConfig" holds the last
// value reported written or the one whose write the cut fell into, and every other variable
// is intact.
//
// The serial lines the harness reads:
//   FOUND WIDTH generation G ballast K/N    what this boot found (WIDTH "none" when missing)
//   WRITE WIDTH [reclaim]                   a SetVariable begins (reclaim: it must reclaim first)
//   WROTE WIDTH generation G                it returned EFI_SUCCESS
#include "Flash/BootVariables.h"
#include "Machine/Console.h"
#include "Machine/Memory.h"
#include "Scenarios/Scenario.h"

#include <Host/VariableStore/StoreLayout.h>
#include <Uefi/SystemTable.h>

namespace keru::platform {
namespace {

// Variables that sit in the store beside "PlatformConfig", so that a reclaim has much to
// copy (and takes long enough for cuts to fall into it) and comes round every few hundred
// writes.
constexpr EFI_GUID kBallastGuid = {
    0x9C1B5E3A, 0x47D2, 0x4F0B, {0x8E, 0x61, 0x2A, 0xD4, 0x7C, 0x90, 0x13, 0x5B}};
constexpr UINT32 kBallastCount = 16;
constexpr UINT32 kBallastSize = 1024;
constexpr UINT32 kHeight = 768;
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The writer stops by itself after this many writes when no cut comes.
constexpr UINT32 kWritesPerBoot = 200000;

void BallastName(UINT32 Index, CHAR16 (&Name)[20]) {
  constexpr CHAR16 kStem[] = u"PowerCutBallast";
  UINTN At = 0;
  for (; kStem[At] != 0; At++) {
    Name[At] = kStem[At];
  }
  Name[At++] = (CHAR16)(u'0' + Index / 10);
  Name[At++] = (CHAR16)(u'0' + Index % 10);
  Name[At] = 0;
}

void BallastData(UINT32 Index, UINT8 *Data) {
  for (UINT32 Byte = 0; Byte < kBallastSize; Byte++) {
    Data[Byte] = (UINT8)(Index * 37 + Byte * 11 + (Byte >> 8));
  }
}

UINT32 IntactBallast(varstore::Store &Store) {
  UINT32 Intact = 0;
  static UINT8 Want[kBallastSize];
  static UINT8 Got[kBallastSize];
  for (UINT32 Index = 0; Index < kBallastCount; Index++) {
    CHAR16 Name[20];
    BallastName(Index, Name);
    BallastData(Index, Want);
    UINTN Size = sizeof(Got);
    UINT32 Attributes = 0;
    if (varstore::GetVariable(&Store, Name, &kBallastGuid, &Attributes, &Size, Got) ==
            EFI_SUCCESS &&
        Size == kBallastSize && Attributes == kAttributes && SameBytes(Got, Want, Size)) {
      Intact++;
    }
  }
  return Intact;
}

EFI_STATUS WriteConfig(varstore::Store &Store, UINT32 Width) {
  const UINT32 Value[2] = {Width, kHeight};
  return varstore::SetVariable(&Store, kPlatformConfigVariable, &kPlatformSettingsVendorGuid,
                               kAttributes, sizeof(Value), Value);
}

// A blank store made ready for the cuts: the ballast and "PlatformConfig" at width 1.
void PrepareScenario() {
  varstore::Store &Store = StartVariableStore();
  if (!Expect(Store.Ready && Store.LiveRecords == 0, "a blank store, formatted")) {
    return;
  }
  static UINT8 Data[kBallastSize];
  bool Stored = true;
  for (UINT32 Index = 0; Index < kBallastCount; Index++) {
    CHAR16 Name[20];
    BallastName(Index, Name);
    BallastData(Index, Data);
    Stored = Stored && varstore::SetVariable(&Store, Name, &kBallastGuid, kAttributes, kBallastSize,
                                             Data) == EFI_SUCCESS;
  }
  Expect(Stored && WriteConfig(Store, 1) == EFI_SUCCESS,
         "%u variables of %u bytes and PlatformConfig = 1x%u stored", kBallastCount, kBallastSize,
         kHeight);
  const varstore::Figures Figures = varstore::Describe(Store);
  Log("FOUND 1 generation %u ballast %u/%u\n", Figures.Generation, IntactBallast(Store),
      kBallastCount);
}

// What the boot found, then Writes writes of a growing width.
void FindAndWrite(UINT32 Writes) {
  varstore::Store &Store = StartVariableStore();
  UINT32 Width = 0, Height = 0;
  const bool Found = Store.Ready && ReadPlatformConfig(Store, &Width, &Height);
  const UINT32 Intact = Store.Ready ? IntactBallast(Store) : 0;
  if (Found) {
    Log("FOUND %u generation %u ballast %u/%u\n", Width, Store.Generation, Intact, kBallastCount);
  } else {
    Log("FOUND none generation %u ballast %u/%u\n", Store.Generation, Intact, kBallastCount);
  }
  if (!Expect(Store.Ready && Found && Height == kHeight && Intact == kBallastCount,
              "the store is ready with PlatformConfig %ux%u and every other variable", Width,
              Height)) {
    return;
  }
  const UINT64 Record = varstore::RecordSize(sizeof(kPlatformConfigVariable), 8);
  for (UINT32 Write = 0; Write < Writes; Write++) {
    Width++;
    const bool Reclaims = Store.FreeOffset + Record > Store.AreaSize;
    Log("WRITE %u%s\n", Width, Reclaims ? " reclaim" : "");
    const EFI_STATUS Status = WriteConfig(Store, Width);
    if (Status != EFI_SUCCESS) {
      Fatal("SetVariable of PlatformConfig = %ux%u returned 0x%llX", Width, kHeight, Status);
    }
    Log("WROTE %u generation %u\n", Width, Store.Generation);
  }
}

void WriterScenario() {
  FindAndWrite(kWritesPerBoot);
}

void CheckScenario() {
  FindAndWrite(0);
}

}  // namespace

const Scenario kPowerCutScenarios[] = {
    {"powercut-prepare",
     "the power cuts' store: variables beside PlatformConfig, so that reclaims copy much",
     PrepareScenario},
    {"powercut",
     "PlatformConfig written again and again with a growing width until the harness cuts the "
     "power; each boot first reports what it found",
     WriterScenario},
    {"powercut-check", "the store after the last power cut: what it holds, no writes",
     CheckScenario},
};
const UINTN kPowerCutScenarioCount = sizeof(kPowerCutScenarios) / sizeof(kPowerCutScenarios[0]);

}  // namespace keru::platform
