// Fixture for wakeboot's tests: the simulated machine with an xAPIC and the 0x1237 chipset,
// a fresh PEI core double, the S3 platform (records, agents, doubles) on its defaults, an
// empty lock box store with its signature, and the store bounds set as the entry sets them.
#pragma once

#include <Host/S3Platform/Chipset.h>
#include <Host/S3Platform/LocalApic.h>
#include <Host/S3Platform/S3Platform.h>
#include <Host/Testing/PeiCoreTest.h>
#include <UefiCpuPkg/Universal/Acpi/wakeboot/S3Resume.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace keru::test {

// A copy of a field of a packed record: the comparison macros bind references, which a
// field at an unaligned offset must not be bound to.
template <typename Type>
Type Field(Type Value) {
  return Value;
}

inline constexpr char kS3ResumePath[] = "UefiCpuPkg/Universal/Acpi/wakeboot/S3Resume";

class WakebootTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    sim::TheModes().Reset();
    s3::TheLocalApic().InstallXapic(Machine(), 0xFEE00000, 0);
    s3::TheChipset().Install(Machine(), s3::Chipset::kI440fxHostBridge);
    s3::ResetStore();
    Platform().Reset();
    InitializeLockBoxArea();
    Machine().ClearLog();
  }

  s3::Platform &Platform() { return s3::ThePlatform(); }
  std::vector<std::string> &Events() { return s3::Events(); }

  // The PEI phase's hand-off point on an S3 wake.
  static sim::ScenarioOutcome Resume() {
    return sim::RunScenario([] { S3RestoreConfig2(&ResumePpi); });
  }

  // The usual platform: the four lock boxes saved, the status code recorder installed.
  void PrepareWake() {
    Platform().SaveResumeLockBoxes();
    Platform().InstallStatusCodeRecorder();
  }

  // "\r\nASSERT_EFI_ERROR (Status = <Name>)\r\n" and the assertion line that follows it.
  static std::string EfiErrorStop(const std::string &Path, UINTN Line, const std::string &Name) {
    return "\r\nASSERT_EFI_ERROR (Status = " + Name + ")\r\n" +
           AssertionLine(Path, Line, "!EFI_ERROR (Status)");
  }

  bool PpiInstalled(const EFI_GUID &Guid) {
    const EFI_PEI_SERVICES **Services = Core().Services();
    void *Ppi = nullptr;
    return (*Services)->LocatePpi(Services, &Guid, 0, nullptr, &Ppi) == EFI_SUCCESS;
  }

  // The reported status codes as (Type, Value) pairs.
  std::vector<std::pair<UINT32, UINT32>> StatusCodes() {
    std::vector<std::pair<UINT32, UINT32>> Codes;
    for (const auto &Report : Platform().StatusCodes) {
      Codes.emplace_back(Report.Type, Report.Value);
    }
    return Codes;
  }

  // The nine lines that S3RestoreConfig2 prints about the restored context.
  std::string ContextMessages() {
    const ACPI_S3_CONTEXT &Saved = Platform().SavedContext;
    const auto *Facs =
        reinterpret_cast<const EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(Saved.AcpiFacsTable);
    return "AcpiS3Context = " + s3::Hex(Platform().ContextAddress) + "\r\n" +
           "Waking Vector = " + s3::Hex(Facs != nullptr ? Facs->FirmwareWakingVector : 0) + "\r\n" +
           "AcpiS3Context->AcpiFacsTable = " + s3::Hex(Saved.AcpiFacsTable) + "\r\n" +
           "AcpiS3Context->IdtrProfile = " + s3::Hex(Saved.IdtrProfile) + "\r\n" +
           "AcpiS3Context->S3NvsPageTableAddress = " + s3::Hex(Saved.S3NvsPageTableAddress) +
           "\r\n" + "AcpiS3Context->S3DebugBufferAddress = " + s3::Hex(Saved.S3DebugBufferAddress) +
           "\r\n" + "AcpiS3Context->BootScriptStackBase = " + s3::Hex(Saved.BootScriptStackBase) +
           "\r\n" + "AcpiS3Context->BootScriptStackSize = " + s3::Hex(Saved.BootScriptStackSize) +
           "\r\n" + "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = " +
           s3::Hex(Platform().SavedExecutorVariable.BootScriptExecutorEntrypoint) + "\r\n";
  }

  // The thirteen lines about the SMM resume record, each label padded to 32 characters.
  static std::string SmmMessages(const SMM_S3_RESUME_STATE &Record) {
    const std::pair<const char *, UINT64> Fields[] = {
        {"Signature", Field(Record.Signature)},
        {"Stack Base", Field(Record.StackBase)},
        {"Stack Size", Field(Record.StackSize)},
        {"Resume Entry Point", Field(Record.ResumeEntryPoint)},
        {"CR0", Field(Record.Cr0)},
        {"CR3", Field(Record.Cr3)},
        {"CR4", Field(Record.Cr4)},
        {"Return CS", Field(Record.ReturnCs)},
        {"Return Entry Point", Field(Record.ReturnEntryPoint)},
        {"Return Context1", Field(Record.ReturnContext1)},
        {"Return Context2", Field(Record.ReturnContext2)},
        {"Return Stack Pointer", Field(Record.ReturnStackPointer)},
        {"Smst", Field(Record.Smst)},
    };
    std::string Text;
    for (const auto &[Name, Value] : Fields) {
      std::string Label = std::string("SMM S3 ") + Name;
      Label.resize(32, ' ');
      Text += Label + "= " + s3::Hex(Value) + "\r\n";
    }
    return Text;
  }

  // The console from Offset on.
  std::string ConsoleFrom(UINTN Offset) {
    return Console().substr(std::min<UINTN>(Offset, Console().size()));
  }
};

// The hand-off to the boot script executor and the way back (BootScriptTest, BootOsTest):
// the records restored to their homes, as S3RestoreConfig2 leaves them, and the status code
// recorder installed; Run enters S3ResumeExecuteBootScript as S3RestoreConfig2 does.
class BootScriptHandOffTest : public WakebootTest {
 protected:
  void SetUp() override {
    WakebootTest::SetUp();
    Platform().Context = Platform().SavedContext;
    Platform().ExecutorVariable = Platform().SavedExecutorVariable;
    Platform().InstallStatusCodeRecorder();
  }

  sim::ScenarioOutcome Run() {
    return sim::RunScenario(
        [this] { S3ResumeExecuteBootScript(&Platform().Context, &Platform().ExecutorVariable); });
  }
};

}  // namespace keru::test
