// Local APIC operations in xAPIC and x2APIC mode against the local APIC model.
#include <Host/S3Platform/LocalApic.h>
#include <Host/Testing/MachineTest.h>
#include <Library/LocalApicLib.h>
#include <Register/LocalApic.h>

#include <algorithm>
#include <vector>

namespace {

using keru::test::AssertionLine;
using sim::Access;

// Module path that AssertionLine puts in the expected text. The two dead-loop tests also pin a
// line and the asserted expression, so moving either check inside the library means updating its
// number here.
constexpr char kApicLib[] = "UefiCpuPkg/Library/BaseXApicX2ApicLib/BaseXApicX2ApicLib";

// Each test sets up CPUID, the MSRs or the APIC model first, then calls the library and reads the
// result back from Machine's access log or the model's Sent list.
class LocalApicTest : public keru::test::MachineTest {
 protected:
  s3::LocalApic &Apic() { return s3::TheLocalApic(); }

  // The memory-mapped accesses of the log as (write?, offset from Base, value).
  struct Mapped {
    bool Write;
    UINT64 Offset;
    UINT32 Value;
    bool operator==(const Mapped &) const = default;
  };
  // Keeps log order and drops non-MMIO entries. Subtracting Base leaves register offsets; an
  // access through another base gives an odd offset, so the comparison fails.
  std::vector<Mapped> MappedAccesses(UINT64 Base) {
    std::vector<Mapped> Result;
    for (const auto &Entry : Machine().Log()) {
      if (Entry.Kind == Access::MmioRead || Entry.Kind == Access::MmioWrite) {
        Result.push_back({Entry.Kind == Access::MmioWrite, Entry.Address - Base,
                          static_cast<UINT32>(Entry.Value)});
      }
    }
    return Result;
  }
};

TEST_F(LocalApicTest, FamilyFiveHasNoBaseMsr) {
  // 0x543 decodes to family 5 in bits 11:8. The library must then answer with the fixed default
  // base without reading the MSR, which the zero MsrRead count proves.
  Machine().SetCpuid(kCpuidVersionInfo, 0, {0x00000543, 0, 0, 0});
  EXPECT_EQ(ApicBaseMsrSupported(), FALSE);
  EXPECT_EQ(QueryApicMode(), ApicModeXapic);
  EXPECT_EQ(LocalApicBase(), 0xFEE00000u);
  EXPECT_EQ(Machine().CountAccesses(Access::MsrRead), 0u);
}

TEST_F(LocalApicTest, BaseCombinesBothHalvesOfTheMsr) {
  Machine().SetCpuid(kCpuidVersionInfo, 0, {0x00000600, 0, 0, 0});
  // The high half contributes 0xF and the low half 0xFEC81900. The low 12 bits hold flags (0x900
  // is BSP plus enable) and must be masked off, leaving 0xFFEC81000.
  Machine().SetMsr(MSR_IA32_APIC_BASE, 0x0000000FFEC81900ULL);
  EXPECT_EQ(LocalApicBase(), 0x0000000FFEC81000ULL);
}

TEST_F(LocalApicTest, X2apicUsesTheMsrsOnly) {
  Apic().InstallX2apic(Machine(), 5);
  Machine().SetInterruptsEnabled(true);
  EXPECT_EQ(QueryApicMode(), ApicModeX2apic);
  EXPECT_EQ(ReadApicId(), 5u);
  EXPECT_EQ(InitialApicId(), 5u);
  // The mode and ID queries read registers too, so the log is cleared to let the counts below
  // cover the IPI alone.
  Machine().ClearLog();
  SendIpiCommand(kIpiSmiToApicId, 5);
  const auto &Log = Machine().Log();
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back().Kind, Access::MsrWrite);
  EXPECT_EQ(Log.back().Address, MSR_IA32_X2APIC_ICR);
  // The destination sits in the upper 32 bits of the x2APIC ICR. 0x4200 is SMI delivery mode
  // (0x200) plus level assert (0x4000).
  EXPECT_EQ(Log.back().Value, (5ULL << 32) + 0x4200);
  EXPECT_EQ(Machine().CountAccesses(Access::MsrWrite), 1u);
  EXPECT_EQ(Machine().CountAccesses(Access::MmioRead) + Machine().CountAccesses(Access::MmioWrite),
            0u);
  // One MSR write carries both destination and command, so there is no register pair to protect
  // and interrupts stay untouched.
  EXPECT_EQ(Machine().CountAccesses(Access::InterruptsDisabled), 0u);
}

TEST_F(LocalApicTest, XapicIpiAtAnotherBaseWaitsAndRestoresIcrHigh) {
  // Differs from the default 0xFEE00000 on purpose: a library that ignored the MSR would show up
  // with offsets such as 0x180310.
  constexpr UINT64 Base = 0xFEC80000;
  Apic().InstallXapic(Machine(), Base, 2);
  Machine().SetInterruptsEnabled(true);
  Machine().ClearLog();
  SendIpiCommand(kIpiSmiToApicId, 3);

  // Writing ICR low sends the IPI, so the destination (3 << 24) has to be in ICR high first. Bit
  // 12 is the delivery status: 0x5200 is 0x4200 with it set, and polling goes on until it clears.
  // Only then may ICR high be restored.
  const std::vector<Mapped> Expected = {
      {false, 0x310, 0x5A000000},  // save ICR high
      {false, 0x300, 0x00000000},  // idle
      {true, 0x310, 0x03000000},   // destination
      {true, 0x300, 0x00004200},   // send
      {false, 0x300, 0x00005200},  // pending
      {false, 0x300, 0x00005200},  // pending
      {false, 0x300, 0x00004200},  // delivered
      {true, 0x310, 0x5A000000},   // ICR high as before
  };
  EXPECT_EQ(MappedAccesses(Base), Expected);
  ASSERT_EQ(Apic().Sent.size(), 1u);
  EXPECT_EQ(Apic().Sent[0].IcrHigh, 0x03000000u);

  // Interrupts are off from before the first register access until after the last.
  const auto &Log = Machine().Log();
  // The start values make a missing event fail: without a disable, Disabled stays at Log.size()
  // and is not below FirstMapped; without an enable, Enabled stays 0 and is not above LastMapped.
  UINTN FirstMapped = Log.size();
  UINTN LastMapped = 0;
  UINTN Disabled = Log.size();
  UINTN Enabled = 0;
  for (UINTN Index = 0; Index < Log.size(); ++Index) {
    if (Log[Index].Kind == Access::MmioRead || Log[Index].Kind == Access::MmioWrite) {
      FirstMapped = std::min(FirstMapped, Index);
      LastMapped = Index;
    } else if (Log[Index].Kind == Access::InterruptsDisabled) {
      Disabled = std::min(Disabled, Index);
    } else if (Log[Index].Kind == Access::InterruptsEnabled) {
      Enabled = Index;
    }
  }
  EXPECT_LT(Disabled, FirstMapped);
  EXPECT_GT(Enabled, LastMapped);
  EXPECT_TRUE(Machine().InterruptsEnabled());
}

TEST_F(LocalApicTest, XapicIdComesFromTheIdRegister) {
  Apic().InstallXapic(Machine(), 0xFEE00000, 7);
  EXPECT_EQ(QueryApicMode(), ApicModeXapic);
  EXPECT_EQ(ReadApicId(), 7u);
}

TEST_F(LocalApicTest, XapicWithLargeTopologyIdReportsItAndCannotAddressIt) {
  Apic().InstallXapic(Machine(), 0xFEE00000, 0x2C);
  // Leaf 0 reports the highest basic leaf; 0x16 makes the topology leaf available.
  Machine().SetCpuid(kCpuidSignature, 0, {0x16, 0, 0, 0});
  // A nonzero EBX marks the topology leaf as valid, so EDX (300) wins over the 8-bit ID. 300 is
  // 0x12C, whose low byte is the 0x2C given to the APIC.
  Machine().SetCpuid(kCpuidExtendedTopology, 0, {1, 1, 0x100, 300});
  EXPECT_EQ(InitialApicId(), 300u);
  EXPECT_EQ(ReadApicId(), 300u);
  // The xAPIC ICR has only 8 destination bits, so ID 300 must stop at the assertion instead of
  // being cut to 0x2C and reaching another processor.
  EXPECT_DEAD_LOOP_WITH(SendIpiCommand(kIpiSmiToApicId, ReadApicId()),
                        AssertionLine(kApicLib, 260, "ApicId <= 0xff"));
  EXPECT_TRUE(Apic().Sent.empty());
}

TEST_F(LocalApicTest, TopologyLeafWithoutProcessorsFallsBackToLeafOne) {
  Apic().InstallXapic(Machine(), 0xFEE00000, 0x2C);
  Machine().SetCpuid(kCpuidSignature, 0, {0x16, 0, 0, 0});
  // EBX is zero, so EDX must be ignored although it holds 300.
  Machine().SetCpuid(kCpuidExtendedTopology, 0, {0, 0, 0, 300});
  EXPECT_EQ(InitialApicId(), 0x2Cu);
}

TEST_F(LocalApicTest, DisabledApicStops) {
  // Family 6 has the base MSR; with family 5 the mode query would answer xAPIC without looking at
  // the enable bit.
  Machine().SetCpuid(kCpuidVersionInfo, 0, {0x00000600, 0, 0, 0});
  Machine().SetMsr(MSR_IA32_APIC_BASE, 0xFEE00100);  // BSP, EN clear
  EXPECT_DEAD_LOOP_WITH(QueryApicMode(), AssertionLine(kApicLib, 343, "ApicBaseMsr.Bits.EN != 0"));
}

}  // namespace
