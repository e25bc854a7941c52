// The six port string routines on both paths, and the SEV test that chooses the path.
#include <Host/Testing/MachineTest.h>
#include <Library/IoLib.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using keru::test::MachineTest;
using sim::Access;

constexpr UINT16 kDevicePort = 0x510;

// Separates port traffic from the CPUID and MSR reads kept in the same machine log, so that the
// queries which choose the path are not counted as transfers.
bool IsPortAccess(Access Kind) {
  return Kind == Access::PortRead || Kind == Access::PortWrite || Kind == Access::PortReadString ||
         Kind == Access::PortWriteString;
}

// Width is in bytes. Four is handled apart because shifting a 32-bit value by 32 is undefined in
// C++; width 2 gives (1 << 16) - 1 = 0xFFFF.
UINT32 WidthMask(UINT32 Width) {
  return Width == 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
}

// A data port that hands out a recognisable sequence and records what it receives.
struct RecordingDevice {
  // The four bytes differ, so a narrow read shows which part was kept: 0xD4 at width 1, 0xC3D4 at
  // width 2.
  UINT32 NextValue = 0xA1B2C3D4;
  std::vector<std::pair<UINT32, UINT32>> Received;  // width, value
  UINTN Reads = 0;

  // Both callbacks capture this, so the RecordingDevice must stay at its address for as long as
  // the machine can call them; a copy would leave them working on the old object.
  sim::PortDevice Device() {
    return {[this](UINT16, UINT32 Width) {
              ++Reads;
              const UINT32 Value = NextValue & WidthMask(Width);
              // Steps each byte by one, so successive elements differ at every width: 0xD4, 0xD5,
              // 0xD6 for byte reads. The full value advances, not the masked one.
              NextValue += 0x01010101;
              return Value;
            },
            [this](UINT16, UINT32 Width, UINT32 Value) {
              Received.push_back({Width, Value});
            }};
  }
};

struct SevCase {
  const char *Name;
  bool Hypervisor;
  UINT32 HighestExtendedLeaf;
  bool SevSupported;
  // As the cases show, bit 0 stands for SEV and bit 1 for SEV-ES; only bit 0 set with bit 1 clear
  // asks for unrolling.
  UINT64 SevStatus;
  UINT32 Expected;
};

class StringIoUnrollTest : public MachineTest {};

// The first three rows keep the status at 1 and spoil one precondition each, so a check that is
// left out lets the 1 through and fails its own row. The fifth row is the same set-up with nothing
// spoiled.
TEST_F(StringIoUnrollTest, OnlySevWithoutSevEsUnrolls) {
  const SevCase Cases[] = {
      {"bare metal", false, kCpuidMemoryEncryption, true, 1, 0},
      {"no memory encryption leaf", true, kCpuidMemoryEncryption - 1, true, 1, 0},
      {"SEV not supported", true, kCpuidMemoryEncryption, false, 1, 0},
      {"SEV inactive", true, kCpuidMemoryEncryption, true, 0, 0},
      {"SEV active, SEV-ES inactive", true, kCpuidMemoryEncryption, true, 1, 1},
      {"SEV-ES bit alone", true, kCpuidMemoryEncryption, true, 2, 0},
      {"SEV and SEV-ES active", true, kCpuidMemoryEncryption, true, 3, 0},
      {"higher status bits ignored", true, kCpuidMemoryEncryption, true, 0x5, 1},
  };
  for (const SevCase &Case : Cases) {
    Machine().Reset();
    Machine().SetCpuid(kCpuidVersionInfo, 0,
                       {0, 0, Case.Hypervisor ? kCpuidHypervisorPresent : 0, 0});
    Machine().SetCpuid(kCpuidExtendedMax, 0, {Case.HighestExtendedLeaf, 0, 0, 0});
    // Set even when the reported maximum lies below this leaf. In the second row the leaf claims
    // SEV support and the status is 1, so only respect for the maximum yields 0.
    Machine().SetCpuid(kCpuidMemoryEncryption, 0,
                       {Case.SevSupported ? kCpuidSevSupported : 0, 0, 0, 0});
    Machine().SetMsr(kMsrSevStatus, Case.SevStatus);
    EXPECT_EQ(StringIoUnrollRequired(), Case.Expected) << Case.Name;
  }
}

// The SEV state changes between the two calls, so an answer cached by the first would fail the
// second expectation.
TEST_F(StringIoUnrollTest, AskedAfreshOnEveryCall) {
  Machine().ConfigureSev(true, false);
  EXPECT_EQ(StringIoUnrollRequired(), 1u);
  // Drops the queries of the first call, so that the log compared below belongs to the second
  // alone.
  Machine().ClearLog();
  Machine().ConfigureSev(true, true);
  EXPECT_EQ(StringIoUnrollRequired(), 0u);
  // Three CPUID leaves and the status MSR, in that order.
  const std::vector<std::pair<Access, UINT64>> Expected = {{Access::Cpuid, kCpuidVersionInfo},
                                                           {Access::Cpuid, kCpuidExtendedMax},
                                                           {Access::Cpuid, kCpuidMemoryEncryption},
                                                           {Access::MsrRead, kMsrSevStatus}};
  std::vector<std::pair<Access, UINT64>> Actual;
  for (const auto &Entry : Machine().Log()) {
    Actual.push_back({Entry.Kind, Entry.Address});
  }
  // Comparing whole vectors pins the order and also fails on an extra or repeated query.
  EXPECT_EQ(Actual, Expected);
}

struct RoutineCase {
  const char *Name;
  bool Write;
  UINT32 Width;
  // Captureless lambdas convert to this plain pointer; the void buffer lets one signature serve
  // three element types and both directions, with the cast made inside each lambda.
  void (*Call)(UINTN Port, UINTN Count, void *Buffer);
};

const RoutineCase kRoutines[] = {
    {"Read8", false, 1,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortReadString8(Port, Count, static_cast<UINT8 *>(Buffer));
     }},
    {"Read16", false, 2,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortReadString16(Port, Count, static_cast<UINT16 *>(Buffer));
     }},
    {"Read32", false, 4,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortReadString32(Port, Count, static_cast<UINT32 *>(Buffer));
     }},
    {"Write8", true, 1,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortWriteString8(Port, Count, static_cast<UINT8 *>(Buffer));
     }},
    {"Write16", true, 2,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortWriteString16(Port, Count, static_cast<UINT16 *>(Buffer));
     }},
    {"Write32", true, 4,
     [](UINTN Port, UINTN Count, void *Buffer) {
       PortWriteString32(Port, Count, static_cast<UINT32 *>(Buffer));
     }},
};

// Test names and failure messages show the routine's name, not its bytes.
void PrintTo(const RoutineCase &Routine, std::ostream *Stream) {
  *Stream << Routine.Name;
}

// Parameters: the routine, and whether the guest runs under SEV without SEV-ES (unrolled
// path) or with SEV-ES (string instruction).
class PortStringTest : public MachineTest,
                       public ::testing::WithParamInterface<std::tuple<RoutineCase, bool>> {
 protected:
  // The log is cleared last, so that it holds only what the routine under test does. ConfigureSev
  // takes SEV and then SEV-ES, hence the negation: the unrolled path needs SEV-ES off.
  void SetUp() override {
    MachineTest::SetUp();
    Machine().AddPortDevice(kDevicePort, kDevicePort, Port.Device());
    Machine().ConfigureSev(true, !Unrolled());
    Machine().ClearLog();
  }
  const RoutineCase &Routine() const { return std::get<0>(GetParam()); }
  bool Unrolled() const { return std::get<1>(GetParam()); }

  // Element Index of a buffer of Routine().Width-byte elements.
  UINT32 Element(const std::array<UINT8, 64> &Buffer, UINTN Index) const {
    // Starts at zero because only the low Width bytes are filled. This relies on little-endian
    // order: bytes 0x30 0x31 at width 2 give 0x3130.
    UINT32 Value = 0;
    std::memcpy(&Value, Buffer.data() + Index * Routine().Width, Routine().Width);
    return Value;
  }

  // googletest builds a new fixture for each test, so Reads and Received start empty every time.
  RecordingDevice Port;
};

// Both paths must move the same data, so the buffer and device checks do not depend on the path;
// only the log at the end tells which one was taken.
TEST_P(PortStringTest, MovesCountElementsInAscendingOrder) {
  // Five elements fill at most 20 of the 64 bytes, which leaves at least 44 behind them to reveal
  // an overrun.
  constexpr UINTN kCount = 5;
  const UINT32 Width = Routine().Width;
  std::array<UINT8, 64> Buffer;
  for (UINTN Index = 0; Index < Buffer.size(); ++Index) {
    Buffer[Index] = static_cast<UINT8>(0x30 + Index);
  }
  const std::array<UINT8, 64> Before = Buffer;

  Routine().Call(kDevicePort, kCount, Buffer.data());

  if (Routine().Write) {
    // An assertion rather than an expectation, because the loop below indexes Received up to
    // kCount.
    ASSERT_EQ(Port.Received.size(), kCount);
    for (UINTN Index = 0; Index < kCount; ++Index) {
      EXPECT_EQ(Port.Received[Index].first, Width);
      EXPECT_EQ(Port.Received[Index].second, Element(Before, Index)) << "element " << Index;
    }
    EXPECT_EQ(Buffer, Before);
  } else {
    EXPECT_EQ(Port.Reads, kCount);
    // Repeats the start value and step of RecordingDevice; the two must change together.
    UINT32 Expected = 0xA1B2C3D4;
    for (UINTN Index = 0; Index < kCount; ++Index, Expected += 0x01010101) {
      EXPECT_EQ(Element(Buffer, Index), Expected & WidthMask(Width)) << "element " << Index;
    }
    // Nothing beyond Count elements is stored.
    for (UINTN Offset = kCount * Width; Offset < Buffer.size(); ++Offset) {
      EXPECT_EQ(Buffer[Offset], Before[Offset]) << "byte " << Offset;
    }
  }

  const Access Single = Routine().Write ? Access::PortWrite : Access::PortRead;
  const Access String = Routine().Write ? Access::PortWriteString : Access::PortReadString;
  UINTN Singles = 0;
  UINTN Strings = 0;
  for (const auto &Entry : Machine().Log()) {
    if (!IsPortAccess(Entry.Kind)) {
      continue;
    }
    EXPECT_EQ(Entry.Address, kDevicePort);
    EXPECT_EQ(Entry.Width, Width);
    if (Entry.Kind == Single) {
      ++Singles;
    } else if (Entry.Kind == String) {
      // A string access is logged once and carries the whole element count.
      EXPECT_EQ(Entry.Count, kCount);
      ++Strings;
    } else {
      ADD_FAILURE() << "access in the wrong direction";
    }
  }
  // Unrolled, five elements show as five single accesses and no string access; otherwise as one
  // string access and no single ones.
  EXPECT_EQ(Singles, Unrolled() ? kCount : 0u);
  EXPECT_EQ(Strings, Unrolled() ? 0u : 1u);
}

TEST_P(PortStringTest, CountZeroMakesNoPortAccess) {
  // The null buffer is part of the case: with no elements to move, nothing may be read or stored
  // through it. CPUID and MSR entries may still appear in the log.
  Routine().Call(kDevicePort, 0, nullptr);
  for (const auto &Entry : Machine().Log()) {
    EXPECT_FALSE(IsPortAccess(Entry.Kind));
  }
  EXPECT_EQ(Port.Reads, 0u);
  EXPECT_TRUE(Port.Received.empty());
}

// Six routines times two paths give twelve instances of each test, with names such as
// Read8_Unrolled.
INSTANTIATE_TEST_SUITE_P(Routines, PortStringTest,
                         ::testing::Combine(::testing::ValuesIn(kRoutines), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RoutineCase, bool>> &Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "_Unrolled" : "_StringInstruction");
                         });

}  // namespace
