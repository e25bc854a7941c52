// The power-management I/O set-up against the chipset model: both known chipsets, an
// unknown host bridge, and the exact order of the configuration accesses.
#include <Host/S3Platform/Chipset.h>
#include <Host/Testing/MachineTest.h>
#include <Library/AcpiTimerLib.h>

#include <string>
#include <vector>

namespace {

using keru::test::AssertionLine;
using s3::Chipset;
using sim::Access;

// With the usual layout of this register this is 00:1f.0 register 0xA4, which differs from the
// addresses the constructor selects in these tests, so a missing restore of 0xCF8 would show.
constexpr UINT32 kOldAddress = 0x8000F8A4;  // left in 0xCF8 by an earlier user

class AcpiTimerTest : public keru::test::MachineTest {
 protected:
  // Brings the machine to a known start for one host bridge ID. The log is cleared last so that
  // the set-up leaves no lines in Accesses() or DataWrites(). Settings made later through Pci() do
  // not appear in the log either, as the exact lists expected below show.
  void Install(UINT16 HostBridge) {
    s3::TheChipset().Install(Machine(), HostBridge);
    s3::TheChipset().AddressRegister = kOldAddress;
    Machine().SetInterruptsEnabled(true);
    Machine().ClearLog();
  }
  Chipset &Pci() { return s3::TheChipset(); }

  // Port and interrupt-flag accesses, one line each: "R4 CF8 = 8000F8A4", "W1 CFC = 41", "CLI",
  // "STI".
  std::vector<std::string> Accesses() {
    std::vector<std::string> Lines;
    for (const auto &Entry : Machine().Log()) {
      // The longest line has a one-digit width and two 16-digit numbers: 1 + 1 + 1 + 16 + 3 + 16 =
      // 38 characters and the terminator.
      char Line[48];
      if (Entry.Kind == Access::PortRead || Entry.Kind == Access::PortWrite) {
        std::snprintf(Line, sizeof(Line), "%c%u %llX = %llX",
                      Entry.Kind == Access::PortRead ? 'R' : 'W', Entry.Width, Entry.Address,
                      Entry.Value);
      } else if (Entry.Kind == Access::InterruptsDisabled) {
        std::snprintf(Line, sizeof(Line), "CLI");
      } else if (Entry.Kind == Access::InterruptsEnabled) {
        std::snprintf(Line, sizeof(Line), "STI");
      } else {
        // Other kinds of log entry are dropped, so the expected lists cover port and
        // interrupt-flag traffic alone.
        continue;
      }
      Lines.push_back(Line);
    }
    return Lines;
  }

  // Counts writes that start in the data window 0xCFC to 0xCFF; the comparison adds 0 or 1 per
  // entry. Writes to 0xCF8 are left out because even a pure configuration read needs them to
  // select a register and to restore the old address.
  UINTN DataWrites() {
    UINTN Count = 0;
    for (const auto &Entry : Machine().Log()) {
      Count += Entry.Kind == Access::PortWrite && Entry.Address >= 0xCFC && Entry.Address <= 0xCFF;
    }
    return Count;
  }
};

// The address written to 0xCF8 is 0x80000000 plus device << 11, function << 8 and the register.
// For 00:01.3 register 0x80 that is 0x800 + 0x300 + 0x80, hence 80000B80. The device ID sits at
// offset 2, so it is read from 0xCFC + 2 with the address still on a multiple of four.
TEST_F(AcpiTimerTest, PiixProgramsTheBaseThenEnablesDecodingInOneAccessEach) {
  Install(Chipset::kI440fxHostBridge);
  Pci().Write8(0, 1, 3, 0x80, 0x40);  // another bit of PMREGMISC is set
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);

  EXPECT_EQ(Pci().Read32(0, 1, 3, 0x40), 0x0000B001u);  // base set, bit 0 kept
  EXPECT_EQ(Pci().Read8(0, 1, 3, 0x80), 0x41);          // enable set, bit 6 kept
  const std::vector<std::string> Expected = {
      // Host bridge device ID: 16-bit read of 0xCFE.
      "CLI", "R4 CF8 = 8000F8A4", "W4 CF8 = 80000000", "R2 CFE = 1237", "W4 CF8 = 8000F8A4", "STI",
      // PMREGMISC of 00:01.3.
      "CLI", "R4 CF8 = 8000F8A4", "W4 CF8 = 80000B80", "R1 CFC = 40", "W4 CF8 = 8000F8A4", "STI",
      // PMBA: base field replaced.
      "CLI", "R4 CF8 = 8000F8A4", "W4 CF8 = 80000B40", "R4 CFC = 1", "W4 CFC = B001",
      "W4 CF8 = 8000F8A4", "STI",
      // PMREGMISC: decoding on.
      "CLI", "R4 CF8 = 8000F8A4", "W4 CF8 = 80000B80", "R1 CFC = 40", "W1 CFC = 41",
      "W4 CF8 = 8000F8A4", "STI"};
  // The whole list is compared, so an additional access, a swapped order or an address restored
  // after STI fails the test. Each group saves 0xCF8, selects, accesses, and restores before
  // interrupts come back on.
  EXPECT_EQ(Accesses(), Expected);
  EXPECT_EQ(Pci().AddressRegister, kOldAddress);
  EXPECT_TRUE(Machine().InterruptsEnabled());
  EXPECT_TRUE(Console().empty());
}

// The access code must put the interrupt flag back as it found it, not simply enable interrupts at
// the end.
TEST_F(AcpiTimerTest, InterruptsStayOffWhenTheyWereOff) {
  Install(Chipset::kI440fxHostBridge);
  Machine().SetInterruptsEnabled(false);
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(Machine().CountAccesses(Access::InterruptsEnabled), 0u);
  EXPECT_FALSE(Machine().InterruptsEnabled());
}

TEST_F(AcpiTimerTest, Ich9WithDecodingOnIsLeftAlone) {
  Install(Chipset::kQ35HostBridge);
  // Bit 7 of register 0x44 is the enable bit here. Once it is set the constructor keeps the base
  // it finds, even 0x400 instead of its own 0x600.
  Pci().Write8(0, 31, 0, 0x44, 0x80);
  Pci().Write32(0, 31, 0, 0x40, 0x00000401);  // some other base
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(DataWrites(), 0u);
  EXPECT_EQ(Pci().Read32(0, 31, 0, 0x40), 0x00000401u);
  EXPECT_EQ(Pci().AddressRegister, kOldAddress);
}

TEST_F(AcpiTimerTest, Ich9ReplacesOnlyTheBaseField) {
  Install(Chipset::kQ35HostBridge);
  Pci().Write32(0, 31, 0, 0x40, 0xABCD0481);  // old base 0x480, bit 0 and bits 16-31 set
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  // The old base bits 0x0480 are cleared and 0x0600 is put in: 0xABCD0481 becomes 0xABCD0601, with
  // the upper half and bit 0 unchanged.
  EXPECT_EQ(Pci().Read32(0, 31, 0, 0x40), 0xABCD0601u);
  EXPECT_EQ(Pci().Read8(0, 31, 0, 0x44), 0x80);
  // 00:1f.0: the base register first, then ACPI_CNTL, each access complete on its own.
  const std::vector<std::string> Expected = {"CLI",
                                             "R4 CF8 = 8000F8A4",
                                             "W4 CF8 = 80000000",
                                             "R2 CFE = 29C0",
                                             "W4 CF8 = 8000F8A4",
                                             "STI",
                                             "CLI",
                                             "R4 CF8 = 8000F8A4",
                                             "W4 CF8 = 8000F844",
                                             "R1 CFC = 0",
                                             "W4 CF8 = 8000F8A4",
                                             "STI",
                                             "CLI",
                                             "R4 CF8 = 8000F8A4",
                                             "W4 CF8 = 8000F840",
                                             "R4 CFC = ABCD0481",
                                             "W4 CFC = ABCD0601",
                                             "W4 CF8 = 8000F8A4",
                                             "STI",
                                             "CLI",
                                             "R4 CF8 = 8000F8A4",
                                             "W4 CF8 = 8000F844",
                                             "R1 CFC = 0",
                                             "W1 CFC = 80",
                                             "W4 CF8 = 8000F8A4",
                                             "STI"};
  EXPECT_EQ(Accesses(), Expected);
  EXPECT_EQ(Pci().AddressRegister, kOldAddress);
}

// The message prints the ID with four digits, so 0xAB appears as 0x00AB. The ID read has finished
// by then, which is why 0xCF8 must already hold the old address when the code stops.
TEST_F(AcpiTimerTest, UnknownHostBridgeIsReportedAndStops) {
  Install(0x00AB);
  EXPECT_DEAD_LOOP_WITH(
      AcpiTimerLibConstructor(),
      "AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x00AB\r\n" +
          AssertionLine("KeruPkg/Library/AcpiTimerLib/BaseAcpiTimerLib", 67, "((BOOLEAN)(0==1))"));
  EXPECT_EQ(DataWrites(), 0u);
  EXPECT_EQ(Pci().AddressRegister, kOldAddress);
}

TEST_F(AcpiTimerTest, UnknownHostBridgeLetGoReturnsUnsupported) {
  Install(0x7190);
  // Lets execution continue past the dead loop, which makes the return value behind the assertion
  // observable. Even then no configuration data may be written.
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_UNSUPPORTED);
  EXPECT_EQ(Machine().DeadLoops, 1u);
  EXPECT_EQ(DataWrites(), 0u);
}

}  // namespace
