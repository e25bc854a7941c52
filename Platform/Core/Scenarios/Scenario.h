// The scenarios that the core can run; the harness names one in the boot manifest.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

struct Scenario {
  const char *Name;
  const char *Summary;
  void (*Run)();
};

// Facts of this run, from the boot manifest and the probes made at start.
struct RunContext {
  bool ConsoleAttached;  // the harness attached the isa-debugcon device
  bool Q35;              // -machine q35 (otherwise pc)
  bool SecondProcessor;  // -smp 2
  bool Screenshots;      // the harness takes pictures of the screens the core offers
  bool Debugger;         // a debugger holds the machine
};
const RunContext &Run();

// Scenarios of the PEI phase (ScenariosPei.cpp, ScenariosS3.cpp) and of DXE (ScenariosDxe.cpp).
extern const Scenario kPeiScenarios[];
extern const UINTN kPeiScenarioCount;
extern const Scenario kS3Scenarios[];
extern const UINTN kS3ScenarioCount;
extern const Scenario kDxeScenarios[];
extern const UINTN kDxeScenarioCount;
// Scenarios that boot Debian's Linux (ScenariosLinux.cpp).
extern const Scenario kLinuxScenarios[];
extern const UINTN kLinuxScenarioCount;
// The flash devices under the CFI driver (ScenariosFlash.cpp).
extern const Scenario kFlashScenarios[];
extern const UINTN kFlashScenarioCount;
// Power cuts on the variable store (ScenariosPowerCut.cpp).
extern const Scenario kPowerCutScenarios[];
extern const UINTN kPowerCutScenarioCount;
// Scenarios that boot it through its EFI stub (ScenariosLinuxEfi.cpp).
extern const Scenario kLinuxEfiScenarios[];
extern const UINTN kLinuxEfiScenarioCount;
// Instruction counts for the bench (ScenariosCount.cpp).
extern const Scenario kCountScenarios[];
extern const UINTN kCountScenarioCount;

// Shared steps.
// Loads relayhub, traillog and wakeboot and dispatches them in that order, each checked
// for EFI_SUCCESS and a clean crossing.
void DispatchPeiModules();

// "WHEN: last status code in the MemoryLog: type ... value ..." (or why there is none).
void ShowLastStatusCode(const char *When);

// The data of the MemoryLog HOB (after its 24-byte GUID HOB header).
inline constexpr UINT32 kMemoryLogCapacity = 85;
#pragma pack(push, 1)
struct MemoryLogView {
  UINT16 WrapCount;
  UINT16 NextRecord;
  UINT32 Capacity;
  struct {
    UINT32 Type;
    UINT32 Value;
    UINT32 Instance;
  } Records[kMemoryLogCapacity];
  UINT32 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(MemoryLogView) == 1056 - 24);
const MemoryLogView *MemoryLog();

inline constexpr UINTN kLockBoxStore = 0x806000;

// The platform's SMM for the wake of a real operating system (ScenariosS3.cpp), as the SMM
// wakes here have it: the SMRAM descriptor HOB, an SMM resume record (SMMS3_64) whose
// routine checks its entry and hands back, the MM access and SMM communication PPIs (each
// signal a real SMI) and the SMI handler at the default SMBASE, the second processor's moved.
// AcpiS3Context and ExecutorVariable: the homes the routine is handed back.
void PrepareOsSmm(UINT64 AcpiS3Context, UINT64 ExecutorVariable);
// Before the waking vector of such a wake: the boot-script-done and end-of-PEI PPIs are
// installed, and SMM heard S3SmmInitDone, then EndOfS3Resume, each through a real SMI.
void CheckOsSmmSignals();

// Checks of what each module leaves behind at its entry.
void CheckRouterPublished();
void CheckLogReady();
void CheckResumePublished();

}  // namespace keru::platform
