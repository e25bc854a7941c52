// Scenarios of a normal boot through PEI: dispatch, status codes end to end, the chipset's
// power-management decoding.
#include "Acpi/Chipset.h"
#include "Machine/Console.h"
#include "Machine/HangDetector.h"
#include "Machine/Memory.h"
#include "Pei/PeiCore.h"
#include "Scenarios/Scenario.h"

namespace keru::platform {
namespace {

using namespace pi;

constexpr UINT32 kProgressCode = 0x00000001;
constexpr UINT32 kErrorMajor = 0x80000002;
constexpr UINT32 kS3BootScript = 0x03031005;
constexpr UINT32 kS3OsWakeError = 0x03031004;

// An early progress code PPI, as a PEI core may have before the router arrives: relayhub
// must take its place rather than chain to it.
constinit UINTN mEarlyReports = 0;
EFI_STATUS EFIAPI EarlyReportStatusCode(Services, UINT32, UINT32, UINT32, const EFI_GUID *,
                                        const StatusCodeData *) {
  mEarlyReports++;
  return EFI_SUCCESS;
}
constinit ProgressCodePpi mEarlyProgressCode = {&EarlyReportStatusCode};
constinit PpiDescriptor mEarlyProgressCodeDescriptor = {kPpiFlagPpi | kPpiFlagTerminate,
                                                        &kProgressCodePpiGuid, &mEarlyProgressCode};

void BootScenario() {
  DispatchPeiModules();
}

// traillog dispatched without relayhub: it needs the router at entry and must stop at its
// check, in a loop, without creating its log.
void TraillogStopped(const StopReport &Report) {
  Marker("traillog stopped at %s", DescribeAddress(Report.Rip).Text);
  Expect(InImage(kTraillog, Report.Rip), "the processor stopped in a loop inside traillog (%s)",
         DescribeAddress(Report.Rip).Text);
  Expect(FindGuidHob(kMemoryLogGuid) == nullptr, "no MemoryLog HOB was created");
}

void TraillogAloneScenario() {
  LoadStagedImage(kTraillog);
  ExpectStop(&TraillogStopped);
  DispatchPeim(kTraillog);
  Expect(false, "traillog returned without the router PPI");
}

// The harness's own check: a fault must end the run as a failure, reported with its vector
// and where it happened. Page 0 is left out of the identity map for this.
void ExceptionScenario() {
  Log("reading address 0x10, in the page the core leaves unmapped\n");
  volatile UINT64 *Unmapped = (volatile UINT64 *)(UINTN)0x10;
  Log("read 0x%llX: no fault\n", *Unmapped);
  Expect(false, "a read of page 0 faults");
}

void StatusCodesScenario() {
  LoadStagedImage(kRelayhub);
  LoadStagedImage(kTraillog);
  LoadStagedImage(kWakeboot);
  Log("before relayhub:\n");
  EFI_STATUS Status = ReportThroughServices(kProgressCode, 0x01010101, 0, nullptr);
  Expect(Status == EFI_NOT_AVAILABLE_YET,
         "a report with no progress code PPI installed returns EFI_NOT_AVAILABLE_YET (0x%llX)",
         Status);
  InstallCorePpi(&mEarlyProgressCodeDescriptor);
  ReportThroughServices(kProgressCode, 0x01010102, 0, nullptr);
  Expect(mEarlyReports == 1, "the core's early progress code PPI receives reports until then");

  Expect(DispatchPeim(kRelayhub) == EFI_SUCCESS, "relayhub entry returned EFI_SUCCESS");
  CheckRouterPublished();
  Expect(FindPpiDescriptor(kProgressCodePpiGuid, 1) == nullptr,
         "relayhub replaced the early progress code PPI instead of adding a second one");
  Status = ReportThroughServices(kProgressCode, 0x01010103, 0, nullptr);
  Expect(Status == EFI_SUCCESS && mEarlyReports == 1,
         "a report with the router and no handler returns EFI_SUCCESS and skips the early PPI");

  Expect(DispatchPeim(kTraillog) == EFI_SUCCESS, "traillog entry returned EFI_SUCCESS");
  CheckLogReady();
  Expect(DispatchPeim(kWakeboot) == EFI_SUCCESS, "wakeboot entry returned EFI_SUCCESS");
  CheckResumePublished();

  Log("one status code end to end:\n");
  Status = ReportThroughServices(kProgressCode, kS3BootScript, 0, &kWakebootCallerId);
  Expect(Status == EFI_SUCCESS,
         "ReportStatusCode {1, 0x03031005, 0, wakeboot} returned EFI_SUCCESS");
  const MemoryLogView *Ring = MemoryLog();
  Expect(Ring->NextRecord == 1 && Ring->WrapCount == 0, "NextRecord 1, WrapCount 0 (%u, %u)",
         Ring->NextRecord, Ring->WrapCount);
  Expect(Ring->Records[0].Type == kProgressCode && Ring->Records[0].Value == kS3BootScript &&
             Ring->Records[0].Instance == 0,
         "slot 0 holds {1, 0x03031005, 0} ({0x%X, 0x%X, %u})", Ring->Records[0].Type,
         Ring->Records[0].Value, Ring->Records[0].Instance);
  ReportThroughServices(kErrorMajor, kS3OsWakeError, 7, nullptr);
  Expect(Ring->Records[1].Type == kErrorMajor && Ring->Records[1].Value == kS3OsWakeError &&
             Ring->Records[1].Instance == 7,
         "an error code keeps all 32 bits of its type: slot 1 {0x%X, 0x%X, %u}",
         Ring->Records[1].Type, Ring->Records[1].Value, Ring->Records[1].Instance);

  // The log as later phases receive it, with the walk's two records.
  DumpHobList();
  Log("the ring wraps:\n");
  for (UINT32 Index = 2; Index < kMemoryLogCapacity; Index++) {
    ReportThroughServices(kProgressCode, 0x02000000 + Index, Index, nullptr);
  }
  Expect(Ring->NextRecord == 0 && Ring->WrapCount == 1,
         "after 85 reports NextRecord is 0 and WrapCount 1 (%u, %u)", Ring->NextRecord,
         Ring->WrapCount);
  Expect(Ring->Records[84].Value == 0x02000054, "report 85 in slot 84 (0x%X)",
         Ring->Records[84].Value);
  ReportThroughServices(kProgressCode, 0x02000055, 85, nullptr);
  Expect(Ring->NextRecord == 1 && Ring->Records[0].Value == 0x02000055,
         "report 86 overwrites slot 0 and leaves NextRecord 1 (%u)", Ring->NextRecord);
  Expect(Ring->Reserved == 0xAFAFAFAF, "the last 4 bytes of the log HOB are never written (0x%X)",
         Ring->Reserved);
  Expect(CountGuidHobs(kMemoryLogGuid) == 1 && CountGuidHobs(kHandlerTableGuid) == 1,
         "still one log HOB and one handler table HOB");
}

void PmTimerScenario() {
  const PmFunction &Pm = PmFunctionFor(Run().Q35);
  const UINT16 HostBridge = PciRead16(0, 0, 0, 2);
  Expect(HostBridge == Pm.HostBridgeId, "host bridge device ID 0x%04X (%s)", HostBridge,
         Pm.Chipset);
  const UINT16 TimerPort = (UINT16)(Pm.Base + kPmTimerOffset);
  const UINT32 BaseBefore = PciRead32(0, Pm.Device, Pm.Function, Pm.BaseRegister);
  const UINT8 EnableBefore = PciRead8(0, Pm.Device, Pm.Function, Pm.EnableRegister);
  Log("before wakeboot: 00:%02X.%u base register 0x%08X, enable register 0x%02X\n", Pm.Device,
      Pm.Function, BaseBefore, EnableBefore);
  Expect((EnableBefore & Pm.EnableBit) == 0,
         "the power-management I/O decoding is off after the reset (no other firmware ran)");
  Expect(PortRead32(TimerPort) == 0xFFFFFFFF, "port 0x%X reads all ones while not decoded",
         TimerPort);

  // An address left in 0xCF8 must survive wakeboot's configuration accesses.
  constexpr UINT32 kLeftAddress = 0x8000F840;
  PortWrite32(kPciAddressPort, kLeftAddress);
  DispatchPeiModules();
  const UINT32 Left = PortRead32(kPciAddressPort);
  Expect(Left == kLeftAddress, "0xCF8 holds 0x%08X again after wakeboot (0x%08X)", kLeftAddress,
         Left);
  Expect((ReadFlags() & kRflagsInterruptEnable) == 0, "interrupts still disabled after wakeboot");

  const UINT32 BaseAfter = PciRead32(0, Pm.Device, Pm.Function, Pm.BaseRegister);
  const UINT8 EnableAfter = PciRead8(0, Pm.Device, Pm.Function, Pm.EnableRegister);
  Log("after wakeboot: base register 0x%08X, enable register 0x%02X\n", BaseAfter, EnableAfter);
  Expect((BaseAfter & Pm.BaseMask) == Pm.Base, "I/O base 0x%X programmed", Pm.Base);
  Expect((BaseAfter & ~Pm.BaseMask) == (BaseBefore & ~Pm.BaseMask),
         "the other bits of the base register kept (0x%08X)", BaseAfter & ~Pm.BaseMask);
  Expect(EnableAfter == (UINT8)(EnableBefore | Pm.EnableBit),
         "decoding enabled with bit 0x%02X, the other enable bits kept", Pm.EnableBit);

  // Four samples, each a few thousand port reads apart: every read takes time on the
  // emulated machine, so the timer must have moved between two samples.
  UINT32 Samples[4];
  for (UINT32 &Sample : Samples) {
    Sample = PortRead32(TimerPort);
    for (UINT32 Spin = 0; Spin < 5000; Spin++) {
      PortRead32(TimerPort);
    }
  }
  bool Counting = true;
  for (UINTN Index = 1; Index < 4; Index++) {
    const UINT32 Step = (Samples[Index] - Samples[Index - 1]) & kPmTimerMask;
    Counting = Counting && (Samples[Index] & ~kPmTimerMask) == 0 && Step != 0 && Step < 0x800000;
  }
  Expect(Counting, "the ACPI PM timer at port 0x%X counts: 0x%06X 0x%06X 0x%06X 0x%06X", TimerPort,
         Samples[0], Samples[1], Samples[2], Samples[3]);
}

}  // namespace

const MemoryLogView *MemoryLog() {
  GuidHob *Hob = FindGuidHob(kMemoryLogGuid);
  if (Hob == nullptr) {
    Fatal("no MemoryLog HOB in the HOB list");
  }
  return (const MemoryLogView *)(Hob + 1);
}

void CheckRouterPublished() {
  const PpiDescriptor *Router = FindPpiDescriptor(kRscHandlerPpiGuid);
  const PpiDescriptor *Progress = FindPpiDescriptor(kProgressCodePpiGuid);
  if (!Expect(Router != nullptr && Progress != nullptr,
              "relayhub installed the router PPI and the progress code PPI")) {
    return;
  }
  Expect(Router->Flags == 0x80000010 && Progress->Flags == 0x80000010,
         "both descriptors carry flags 0x80000010");
  const auto *RouterPpi = (const RscHandlerPpi *)Router->Ppi;
  const auto *ProgressPpi = (const ProgressCodePpi *)Progress->Ppi;
  Expect(InImage(kRelayhub, (UINT64)Router) && InImage(kRelayhub, (UINT64)RouterPpi) &&
             InImage(kRelayhub, (UINT64)RouterPpi->Register) &&
             InImage(kRelayhub, (UINT64)RouterPpi->Unregister) &&
             InImage(kRelayhub, (UINT64)ProgressPpi->ReportStatusCode),
         "descriptors, interfaces and members lie in relayhub's module data and code");
  GuidHob *Table = FindGuidHob(kHandlerTableGuid);
  Expect(Table != nullptr && Table->Header.HobLength == 544 &&
             ReadAt<UINT64>((UINT64)(Table + 1)) == 0,
         "one 544-byte HandlerTable HOB with NumberOfEntries 0");
}

void CheckLogReady() {
  GuidHob *Hob = FindGuidHob(kMemoryLogGuid);
  if (!Expect(Hob != nullptr && Hob->Header.HobLength == 1056,
              "traillog created the 1056-byte MemoryLog HOB")) {
    return;
  }
  const MemoryLogView *Ring = MemoryLog();
  Expect(Ring->WrapCount == 0 && Ring->NextRecord == 0 && Ring->Capacity == 85,
         "the log starts with WrapCount 0, NextRecord 0, RecordCapacity 85");
  GuidHob *Table = FindGuidHob(kHandlerTableGuid);
  const UINT64 Entries = Table != nullptr ? ReadAt<UINT64>((UINT64)(Table + 1)) : 0;
  const UINT64 Slot0 = Table != nullptr ? ReadAt<UINT64>((UINT64)(Table + 1) + 8) : 0;
  Expect(Entries == 1 && InImage(kTraillog, Slot0),
         "the handler table holds one callback, in traillog's code (%s)",
         DescribeAddress(Slot0).Text);
}

void CheckResumePublished() {
  const PpiDescriptor *Resume = FindPpiDescriptor(kS3Resume2PpiGuid);
  Expect(Resume != nullptr && Resume->Flags == 0x80000010 && InImage(kWakeboot, (UINT64)Resume),
         "wakeboot installed its S3 resume PPI from its module data");
  Expect(ReadAt<UINT32>(kLockBoxStore) == 0x5347424C, "the lock box store at 0x806000 reads LBGS");
}

const Scenario kPeiScenarios[] = {
    {"boot", "relayhub, traillog and wakeboot load, run and return EFI_SUCCESS", BootScenario},
    {"status-codes",
     "status codes through the ReportStatusCode service, relayhub's router and traillog's "
     "handler into the MemoryLog HOB",
     StatusCodesScenario},
    {"traillog-alone",
     "traillog dispatched before relayhub: it stops at its check for the router PPI",
     TraillogAloneScenario},
    {"exception",
     "the core's own check: a page fault is reported with its vector and RIP and fails the run",
     ExceptionScenario},
    {"pm-timer",
     "wakeboot programs the chipset's power-management decoding; the ACPI PM timer counts",
     PmTimerScenario},
};
const UINTN kPeiScenarioCount = sizeof(kPeiScenarios) / sizeof(kPeiScenarios[0]);

}  // namespace keru::platform
