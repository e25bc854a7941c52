// The power-management I/O set-up against the chipset model: both known chipsets, an
// unknown host bridge, and the exact order of the configuration accesses.
#include <Host/S3Platform/Chipset.h>
#include <Host/Testing/MachineTest.h>
#include <Library/AcpiTimerLib.h>

#include <cstdio>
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

// One configuration access in the log: interrupts off, the address register saved and set,
// the data port accesses, the address register put back, interrupts on again.
struct ConfigAccess {
  UINT32 Address;
  std::vector<std::string> Data;
};

std::vector<std::string> Lines(const std::vector<ConfigAccess> &Accesses) {
  std::vector<std::string> Result;
  for (const ConfigAccess &Each : Accesses) {
    char Address[32];
    std::snprintf(Address, sizeof(Address), "W4 CF8 = %X", Each.Address);
    Result.insert(Result.end(), {"CLI", "R4 CF8 = 8000F8A4", Address});
    Result.insert(Result.end(), Each.Data.begin(), Each.Data.end());
    Result.insert(Result.end(), {"W4 CF8 = 8000F8A4", "STI"});
  }
  return Result;
}

// The two chipsets: the power-management function, its base register (0x40) and the register
// whose bit enables the decoding.
struct ChipsetCase {
  const char *Name;
  UINT16 HostBridge;
  UINT8 Device;
  UINT8 Function;
  UINT8 EnableRegister;
  UINT8 EnableBit;
  UINT8 OtherEnableBits;  // set beforehand; kept
  UINT32 OldBase;         // the base register beforehand: the base field goes, the rest stays
  UINT32 NewBase;
  std::vector<ConfigAccess> Accesses;
};

const ChipsetCase kChipsets[] = {
    // PIIX4 at 00:01.3: PMBA and PMREGMISC.
    {"PIIX4",
     Chipset::kI440fxHostBridge,
     1,
     3,
     0x80,
     0x01,
     0x40,
     0x00000001,
     0x0000B001,
     {{0x80000000, {"R2 CFE = 1237"}},
      {0x80000B80, {"R1 CFC = 40"}},
      {0x80000B40, {"R4 CFC = 1", "W4 CFC = B001"}},
      {0x80000B80, {"R1 CFC = 40", "W1 CFC = 41"}}}},
    // ICH9 LPC at 00:1f.0: PMBASE and ACPI_CNTL.
    {"ICH9",
     Chipset::kQ35HostBridge,
     31,
     0,
     0x44,
     0x80,
     0x00,
     0xABCD0481,
     0xABCD0601,
     {{0x80000000, {"R2 CFE = 29C0"}},
      {0x8000F844, {"R1 CFC = 0"}},
      {0x8000F840, {"R4 CFC = ABCD0481", "W4 CFC = ABCD0601"}},
      {0x8000F844, {"R1 CFC = 0", "W1 CFC = 80"}}}},
};

TEST_F(AcpiTimerTest, BaseIsProgrammedThenDecodingEnabledInOneAccessEach) {
  for (const ChipsetCase &Case : kChipsets) {
    SCOPED_TRACE(Case.Name);
    Install(Case.HostBridge);
    Pci().Write8(0, Case.Device, Case.Function, Case.EnableRegister, Case.OtherEnableBits);
    Pci().Write32(0, Case.Device, Case.Function, 0x40, Case.OldBase);
    Machine().ClearLog();
    EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);

    EXPECT_EQ(Pci().Read32(0, Case.Device, Case.Function, 0x40), Case.NewBase);
    EXPECT_EQ(Pci().Read8(0, Case.Device, Case.Function, Case.EnableRegister),
              Case.OtherEnableBits | Case.EnableBit);
    // The host bridge ID, the enable register, the base replaced, the decoding switched on.
    EXPECT_EQ(Accesses(), Lines(Case.Accesses));
    EXPECT_EQ(Pci().AddressRegister, kOldAddress);
    EXPECT_TRUE(Machine().InterruptsEnabled());
    EXPECT_TRUE(Console().empty());
  }
}

TEST_F(AcpiTimerTest, DecodingAlreadyOnIsLeftAlone) {
  for (const ChipsetCase &Case : kChipsets) {
    SCOPED_TRACE(Case.Name);
    Install(Case.HostBridge);
    Pci().Write8(0, Case.Device, Case.Function, Case.EnableRegister, Case.EnableBit);
    Pci().Write32(0, Case.Device, Case.Function, 0x40, 0x00000401);  // some other base
    Machine().ClearLog();
    EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
    EXPECT_EQ(DataWrites(), 0u);
    EXPECT_EQ(Pci().Read32(0, Case.Device, Case.Function, 0x40), 0x00000401u);
    EXPECT_EQ(Pci().AddressRegister, kOldAddress);
  }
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
