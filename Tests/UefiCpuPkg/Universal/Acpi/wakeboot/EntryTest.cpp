// The module entry, run on every boot.
#include "WakebootTest.h"

namespace {

using keru::test::AssertionLine;
using keru::test::WakebootTest;

class EntryTest : public WakebootTest {};

TEST_F(EntryTest, NormalBootPublishesTheResumePpiAndNothingElse) {
  s3::ResetStore(false, 0);
  FirstSlot = EndOfSlots = 0;
  EXPECT_EQ(Core().RunPeim(WakebootEntry), EFI_SUCCESS);

  EXPECT_EQ(Core().InstalledPpi(EFI_PEI_S3_RESUME2_PPI_GUID), &ResumePpi);
  EXPECT_EQ(ResumePpi.S3RestoreConfig2, &S3RestoreConfig2);
  EXPECT_EQ(ResumePpiDescriptor.Flags, 0x80000010u);
  EXPECT_EQ(Core().Calls(sim::PeiService::InstallPpi), 1u);
  // Start-up: power-management decoding, store bounds and signature.
  EXPECT_EQ(s3::TheChipset().Read32(0, 1, 3, 0x40), 0x0000B001u);
  EXPECT_EQ(s3::TheChipset().Read8(0, 1, 3, 0x80), 0x01);
  EXPECT_EQ(FirstSlot, 0x80600Cu);
  EXPECT_EQ(EndOfSlots, 0x806FDCu);
  EXPECT_SAME_BYTES(&s3::Store(), "LBGS", 4);
  // The resume itself does not run.
  EXPECT_TRUE(Console().empty());
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(sim::TheModes().Log().empty());
}

TEST_F(EntryTest, ProbesTheConsoleFirst) {
  Machine().AttachConsole(false);
  // Finds no console. As the log is cleared after attaching one, a port read at its head must come
  // from a new probe made by the entry.
  DebugPortProbe();
  Machine().AttachConsole(true);
  Machine().ClearLog();
  s3::TheChipset().Install(Machine(), 0x00AB);
  auto Stop = keru::test::RunUntilDeadLoop([] { sim::ThePeiCore().RunPeim(WakebootEntry); });
  ASSERT_TRUE(Stop.has_value());
  // The entry saw the console (attached by now) before the chipset message.
  EXPECT_EQ(Machine().Log().front().Kind, sim::Access::PortRead);
  EXPECT_EQ(Machine().Log().front().Address, DebugIoPort);
  EXPECT_FALSE(Stop->empty());
}

TEST_F(EntryTest, UnknownChipsetStopsInTheConstructorAndAgainAtStartUp) {
  s3::TheChipset().Install(Machine(), 0x00AB);
  // Lets the run carry on past a stop, so a single run shows both the constructor's assertion and
  // the start-up error, and the entry still returns.
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(Core().RunPeim(WakebootEntry), EFI_SUCCESS);
  EXPECT_EQ(
      Console(),
      "AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x00AB\r\n" +
          AssertionLine("KeruPkg/Library/AcpiTimerLib/BaseAcpiTimerLib", 67, "((BOOLEAN)(0==1))") +
          EfiErrorStop("UefiCpuPkg/Universal/Acpi/wakeboot/AutoGen", 235, "Unsupported"));
  EXPECT_EQ(Machine().DeadLoops, 2u);
}

// A resume PPI that cannot be installed stops the entry at its check: the fault sweep owns
// that path (Tests/FaultSweep/WakebootFaultSweepTest.cpp, InstallPpi_0).

}  // namespace
