// The resume GDT and its loading.
#include "WakebootTest.h"

#include <cstring>

namespace {

using keru::test::WakebootTest;
using sim::Access;

class ResumeGdtTest : public WakebootTest {};

// The fields of a segment descriptor (Intel SDM Vol. 3A, 3.4.5): every one of its 64 bits.
struct SegmentDescriptor {
  UINT32 Base;
  UINT32 Limit;     // 20 bits, in 4 KiB units when Granularity is set
  UINT8 Type;       // code: 0xB execute/read, accessed; data: 0x3 read/write, accessed
  bool CodeOrData;  // S
  UINT8 Dpl;
  bool Present;
  bool Available;
  bool Long;        // L: 64-bit code
  bool DefaultBig;  // D/B: 32-bit operands and stack
  bool Granularity;

  bool operator==(const SegmentDescriptor &) const = default;
};

SegmentDescriptor Decode(UINT64 Value) {
  SegmentDescriptor Fields;
  Fields.Limit = static_cast<UINT32>((Value & 0xFFFF) | ((Value >> 32) & 0xF0000));
  Fields.Base = static_cast<UINT32>(((Value >> 16) & 0xFFFFFF) | (((Value >> 56) & 0xFF) << 24));
  Fields.Type = static_cast<UINT8>((Value >> 40) & 0xF);
  Fields.CodeOrData = ((Value >> 44) & 1) != 0;
  Fields.Dpl = static_cast<UINT8>((Value >> 45) & 3);
  Fields.Present = ((Value >> 47) & 1) != 0;
  Fields.Available = ((Value >> 52) & 1) != 0;
  Fields.Long = ((Value >> 53) & 1) != 0;
  Fields.DefaultBig = ((Value >> 54) & 1) != 0;
  Fields.Granularity = ((Value >> 55) & 1) != 0;
  return Fields;
}

std::ostream &operator<<(std::ostream &Out, const SegmentDescriptor &D) {
  return Out << "base 0x" << std::hex << D.Base << " limit 0x" << D.Limit << " type 0x"
             << unsigned{D.Type} << std::dec << " S " << D.CodeOrData << " DPL " << unsigned{D.Dpl}
             << " P " << D.Present << " AVL " << D.Available << " L " << D.Long << " D/B "
             << D.DefaultBig << " G " << D.Granularity;
}

constexpr SegmentDescriptor kEmpty = {};
// Flat 4 GiB, ring 0, present: the limit is all ones in 4 KiB units.
constexpr SegmentDescriptor Flat(UINT8 Type, bool Long, bool DefaultBig) {
  return {0, 0xFFFFF, Type, true, 0, true, false, Long, DefaultBig, true};
}
constexpr UINT8 kCodeExecuteRead = 0xB;
constexpr UINT8 kDataReadWrite = 0x3;

TEST_F(ResumeGdtTest, EachDescriptorHasItsFields) {
  struct Case {
    UINT16 Selector;
    SegmentDescriptor Expected;
  };
  const Case Cases[] = {
      {0x00, kEmpty},
      {0x08, kEmpty},
      {0x10, Flat(kCodeExecuteRead, false, true)},  // 32-bit code
      {0x18, Flat(kDataReadWrite, false, true)},    // 32-bit data
      {0x20, kEmpty},
      {0x28, Flat(kCodeExecuteRead, false, false)},  // 16-bit code
      {0x30, Flat(kDataReadWrite, false, false)},    // 16-bit data
      {0x38, Flat(kCodeExecuteRead, true, false)},   // 64-bit code: L = 1 with D = 0
      {0x40, kEmpty},
  };
  static_assert(std::size(Cases) * 8 == sizeof(ResumeGdt));
  for (const Case &Each : Cases) {
    // The descriptor as the processor reads it: 8 bytes, little-endian, at Selector.
    UINT64 Value;
    std::memcpy(&Value, reinterpret_cast<const UINT8 *>(ResumeGdt) + Each.Selector, sizeof(Value));
    EXPECT_EQ(Decode(Value), Each.Expected) << "selector 0x" << std::hex << Each.Selector;
  }
}

TEST_F(ResumeGdtTest, RegisterImageNamesTheWholeTable) {
  const auto *Image = reinterpret_cast<const UINT8 *>(&ResumeGdtr);
  UINT16 Limit;
  UINT64 Base;
  std::memcpy(&Limit, Image, sizeof(Limit));
  std::memcpy(&Base, Image + 2, sizeof(Base));
  EXPECT_EQ(Limit, 0x47);
  EXPECT_EQ(Base, reinterpret_cast<UINT64>(ResumeGdt));
}

class ResumeGdtLoadTest : public ResumeGdtTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResumeGdtLoadTest, KeepsInterruptsOffAroundTheDataSelectors) {
  const bool Enabled = GetParam();
  Machine().SetInterruptsEnabled(Enabled);
  Machine().ClearLog();
  sim::TheModes().Reset();
  LoadResumeGdt();

  const auto &Log = Machine().Log();
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Kind, Access::InterruptsDisabled);
  EXPECT_EQ(Log[1].Kind, Access::GdtLoad);
  EXPECT_EQ(Log[1].Address, reinterpret_cast<UINT64>(ResumeGdt));
  EXPECT_EQ(Log[1].Value, 0x47u);
  EXPECT_EQ(Log[2].Kind, Enabled ? Access::InterruptsEnabled : Access::InterruptsDisabled);
  EXPECT_EQ(Machine().InterruptsEnabled(), Enabled);

  // DS, ES, FS, GS and SS, in that order, between the LGDT and the restore; CS untouched.
  const auto &Modes = sim::TheModes().Log();
  ASSERT_EQ(Modes.size(), 5u);
  for (UINT64 Index = 0; Index < 5; ++Index) {
    EXPECT_EQ(Modes[Index].Kind, sim::ModeAccess::DataSelectorLoad);
    EXPECT_EQ(Modes[Index].Register, Index);
    EXPECT_EQ(Modes[Index].Value, 0x18u);
    EXPECT_EQ(Modes[Index].MachineLogPosition, 2u);
  }
  EXPECT_EQ(sim::TheModes().State.Cs, 0x38);
}

INSTANTIATE_TEST_SUITE_P(InterruptState, ResumeGdtLoadTest, ::testing::Bool(),
                         [](const auto &Info) {
                           return std::string(Info.param ? "InterruptsOn" : "InterruptsOff");
                         });

}  // namespace
