#include "Linux/LinuxResume.h"

#include "Acpi/AcpiTables.h"
#include "Acpi/Chipset.h"
#include "Images/Images.h"
#include "Machine/Console.h"
#include "Machine/Interrupts.h"
#include "Machine/Memory.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"
#include "Video/BochsVbe.h"

extern "C" [[noreturn]] void EnterRealModeVector(UINT64 Vector, UINT64 TransferPage);
extern "C" void EFIAPI LinuxBootScriptExecutor(UINT64 Context, UINT64 State);
extern "C" void EFIAPI LinuxWakeTransfer(UINT64 Vector, UINT64 Argument2);
extern "C" const UINT8 RealModeTailStart[];
extern "C" const UINT8 RealModeTailEnd[];

namespace keru::platform {
namespace {

using namespace pi;

// The records of the saving side, in memory the e820 map reserves.
constexpr UINTN kAcpiS3Context = 0x00840000;
constexpr UINTN kExecutorVariable = 0x00840100;
constexpr UINTN kIdtrProfile = 0x00840200;
constexpr UINTN kDebugBuffer = 0x00840300;
constexpr UINTN kPlatformRecord = 0x00840400;
constexpr UINTN kSavedContextAddress = 0x00841000;
constexpr UINTN kSavedExecutorAddress = 0x00841008;
constexpr UINTN kSavedContext = 0x00841100;
constexpr UINTN kSavedExecutorVariable = 0x00841200;
constexpr UINTN kExecutorStackBase = 0x00848000;
constexpr UINTN kExecutorStackSize = 0x8000;
constexpr UINTN kNvsPageTable = 0x00850000;

constexpr UINT16 kCode64 = 0x38;
constexpr UINT8 kCmosShutdownStatus = 0x0F;
constexpr UINT8 kShutdownS3 = 0xFE;
constexpr UINT16 kPm1WakeStatus = 1u << 15;
constexpr UINT16 kPm1RtcStatus = 1u << 10;
constexpr UINT16 kSciEnable = 1u << 0;
constexpr UINT32 kPlatformSignature = 0x584E4C4B;  // "KLNX"

// What the platform keeps for the executor: the display mode Linux was handed, the wakes
// counted so far, and q35's PCIEXBAR (0 on pc).
struct PlatformRecord {
  UINT32 Signature;
  UINT32 Width;
  UINT32 Height;
  UINT32 Wakes;
  UINT64 PciExBar;
};

PlatformRecord &Platform() {
  return *(PlatformRecord *)kPlatformRecord;
}

UINT8 CmosRead(UINT8 Register) {
  PortWrite8(0x70, Register);
  return PortRead8(0x71);
}

void CmosWrite(UINT8 Register, UINT8 Value) {
  PortWrite8(0x70, Register);
  PortWrite8(0x71, Value);
}

void WriteSlot(UINTN Index, const EFI_GUID &Guid, UINT64 Home, UINT64 Saved, UINT32 Size,
               UINT64 Attributes) {
  const LockBoxSlot Slot{Guid, Home, Saved, Size, Attributes};
  CopyBytes((void *)(kLockBoxStore + 12 + Index * sizeof(LockBoxSlot)), &Slot, sizeof(Slot));
}

void ShowStatusLog() {
  const MemoryLogView *Ring = MemoryLog();
  Log("status code log of the resume (MemoryLog HOB, %u records, oldest first):\n",
      Ring->NextRecord);
  for (UINTN Index = 0; Index < Ring->NextRecord; Index++) {
    Log("  %2u  type 0x%08X  value 0x%08X  instance %u\n", (UINT32)Index, Ring->Records[Index].Type,
        Ring->Records[Index].Value, Ring->Records[Index].Instance);
  }
}

// The wake reset the chipset: q35's ECAM window is off again until PCIEXBAR is written back.
void RestoreEcamWindow(UINT64 PciExBar) {
  if (PciExBar == 0) {
    return;
  }
  WriteQ35PciExBar(PciExBar);
  const UINT32 ThroughWindow = ReadAt<UINT32>((UINTN)kQ35EcamBase);
  Expect(ReadQ35PciExBar() == PciExBar && ThroughWindow == PciRead32(0, 0, 0, 0),
         "ECAM window restored: PCIEXBAR 0x%llX, the host bridge reads 0x%08X there", PciExBar,
         ThroughWindow);
}

}  // namespace

void SaveLinuxResumeState(const LinuxFramebuffer &Framebuffer) {
  SetBytes((void *)kLockBoxStore, 0, 0x1000);
  CopyBytes((void *)(kLockBoxStore + 4), "SAVESIDE", 8);
  const AcpiS3ContextRecord Context{kLinuxFacs,         kIdtrProfile,       kNvsPageTable,
                                    kExecutorStackBase, kExecutorStackSize, kDebugBuffer};
  const UINT64 ContextAddress = kAcpiS3Context;
  const UINT64 ExecutorAddress = kExecutorVariable;
  const UINT64 Executor = (UINT64)&LinuxBootScriptExecutor;
  CopyBytes((void *)kSavedContextAddress, &ContextAddress, 8);
  CopyBytes((void *)kSavedExecutorAddress, &ExecutorAddress, 4);
  CopyBytes((void *)kSavedContext, &Context, sizeof(Context));
  CopyBytes((void *)kSavedExecutorVariable, &Executor, 8);
  WriteSlot(0, kS3ContextAddressGuid, 0, kSavedContextAddress, 8, 0);
  WriteSlot(1, kS3ContextGuid, kAcpiS3Context, kSavedContext, sizeof(Context), 1);
  WriteSlot(2, kExecutorVariableAddressGuid, 0, kSavedExecutorAddress, 4, 0);
  WriteSlot(3, kExecutorContextGuid, kExecutorVariable, kSavedExecutorVariable, 8, 1);
  const IdtRecord Profile = PeiIdtRegister();
  CopyBytes((void *)kIdtrProfile, &Profile, sizeof(Profile));
  Platform() = PlatformRecord{kPlatformSignature, Framebuffer.Width, Framebuffer.Height, 0,
                              Run().Q35 ? ReadQ35PciExBar() : 0};
  CmosWrite(kCmosShutdownStatus, 0);
  Log("saving side: lock box store at 0x%llX (ACPI S3 context 0x%llX, executor 0x%llX on its "
      "stack at 0x%llX), display %ux%u to restore\n",
      (UINT64)kLockBoxStore, (UINT64)kAcpiS3Context, Executor, (UINT64)kExecutorStackBase,
      Framebuffer.Width, Framebuffer.Height);
}

bool WokenFromS3() {
  return CmosRead(kCmosShutdownStatus) == kShutdownS3;
}

[[noreturn]] void ResumeLinux() {
  CmosWrite(kCmosShutdownStatus, 0);
  if (Platform().Signature != kPlatformSignature) {
    Fatal("woken from S3, but no saving side's record at 0x%llX", (UINT64)kPlatformRecord);
  }
  Platform().Wakes++;
  Log("woken from S3 (CMOS shutdown status 0xFE), wake %u: PEI in the S3 boot mode\n",
      Platform().Wakes);
  Marker("woken from S3, wake %u", Platform().Wakes);
  HobList()->BootMode = kBootOnS3Resume;
  if (Run().SecondProcessor) {
    // Two processors: the SMM path, as a platform with SMM has it at every wake.
    PrepareOsSmm(kAcpiS3Context, kExecutorVariable);
  }
  DispatchPeiModules();
  // wakeboot's entry turned the power-management decoding on again: the chipset shows why
  // it woke.
  const AcpiPmBlocks Blocks = AcpiPmBlocksFor(Run().Q35);
  const UINT16 Status = PortRead16(Blocks.Pm1aEvent);
  Expect((Status & kPm1WakeStatus) != 0, "PM1_STS shows the wake (WAK_STS), %s (0x%04X)",
         (Status & kPm1RtcStatus) != 0 ? "woken by the RTC alarm" : "no RTC event", Status);
  auto *Resume = (S3Resume2Ppi *)FindPpi(kS3Resume2PpiGuid);
  if (Resume == nullptr || FailureCount() != 0) {
    Fatal("no resume: %s", Resume == nullptr ? "no S3 resume PPI" : "a check failed");
  }
  Log("S3 boot: the PEI phase calls S3RestoreConfig2\n");
  Marker("S3RestoreConfig2");
  // Until the transfer to the waking vector, the hang detector tells where a resume that
  // hangs in firmware is.
  CallImage("S3RestoreConfig2", (const void *)Resume->S3RestoreConfig2, (UINT64)Resume);
  Fatal("S3RestoreConfig2 returned to its caller");
}

}  // namespace keru::platform

using namespace keru::platform;

// The platform's boot script executor for Linux. It restores what the operating system needs
// from firmware and cannot restore itself: the display (the wake turned VBE off and cleared
// the device's BARs and command register; vesafb has no resume hook) and the chipset's ACPI
// mode (SCI_EN). Then it returns to S3ResumeBootOs with the real-mode transfer routine.
extern "C" void EFIAPI LinuxBootScriptExecutor(UINT64 Context, UINT64 State) {
  Marker("boot script executor entered");
  Log("boot script executor: entered with (0x%llX, 0x%llX)\n", Context, State);
  BochsDisplay Display{};
  const char *Why = "";
  const PlatformRecord &Saved = *(const PlatformRecord *)kPlatformRecord;
  const bool Found = BochsDisplayFind(&Display, &Why);
  const bool Shown = Found && BochsDisplaySetMode(Saved.Width, Saved.Height, true);
  Expect(Shown,
         "display restored: framebuffer BAR at 0x%llX, decoding on, %ux%u at 32 bits "
         "per pixel, the picture kept%s%s",
         Display.FrameBuffer, Saved.Width, Saved.Height, Found ? "" : ": ", Found ? "" : Why);
  RestoreEcamWindow(Saved.PciExBar);
  const AcpiPmBlocks Blocks = AcpiPmBlocksFor(Run().Q35);
  PortWrite16(Blocks.Pm1aControl, (UINT16)(PortRead16(Blocks.Pm1aControl) | kSciEnable));
  Expect((PortRead16(Blocks.Pm1aControl) & kSciEnable) != 0, "SCI_EN set again in PM1a_CNT");
  ShowStatusLog();
  auto *Resume = (PeiS3ResumeState *)State;
  Resume->ScriptStatus = FailureCount() == 0 ? 0 : 1;
  Resume->WakeTransferRoutine = (UINT64)&LinuxWakeTransfer;
  Marker("boot script executor returns to S3ResumeBootOs");
  SwitchToStack((const void *)Resume->ReturnEntryPoint, Context, State, Resume->ReturnStackPointer,
                kCode64);
}

// WakeTransferRoutine: from long mode to real mode at CS = Vector >> 4, IP = Vector & 0xF.
extern "C" void EFIAPI LinuxWakeTransfer(UINT64 Vector, UINT64 Argument2) {
  InterruptsHandOver();
  Marker("WakeTransferRoutine: real mode at %04llX:%04llX", Vector >> 4, Vector & 0xF);
  Log("WakeTransferRoutine: (0x%llX, 0x%llX): real mode at %04llX:%04llX, A20 on, interrupts "
      "off, through the page at 0x%llX\n",
      Vector, Argument2, Vector >> 4, Vector & 0xF, (UINT64)kWakeTransferPage);
  if (Vector == 0 || Vector >= 0x100000) {
    Fatal("a 16-bit waking vector 0x%llX outside the first MiB", Vector);
  }
  ShowLastStatusCode("before the waking vector");
  if (Run().SecondProcessor) {
    CheckOsSmmSignals();
  }
  if (Platform().Wakes == 1) {
    DumpHobList();  // for the status log reader: the log of the first resume
  }
  // A firmware check that failed on the way ends the run here: Linux would resume anyway and
  // its verdict would hide the fault.
  if (FailureCount() != 0) {
    FinishScenario();
  }
  const UINTN TailSize = (UINTN)(RealModeTailEnd - RealModeTailStart);
  CopyBytes((void *)kWakeTransferPage, RealModeTailStart, TailSize);
  EnterRealModeVector(Vector, kWakeTransferPage);
}
