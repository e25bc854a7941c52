// traillog behind relayhub on the PEI core double: the ring in the MemoryLog HOB, filled by
// reports made through the PEI service ReportStatusCode, and the entry's failures.
#include <Host/Testing/PeiCoreTest.h>
#include <Library/HobLib.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog.h>

#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::PeiCoreTest;
using sim::PeiService;

const std::string kTraillog = "MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog";
const std::string kWorker = "MdeModulePkg/Universal/StatusCodeHandler/Pei/MemoryStausCodeWorker";

constexpr EFI_GUID kWakebootCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

class MemoryLogTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
    ASSERT_EQ(Core().RunPeim(TraillogEntry), EFI_SUCCESS);
    Log = static_cast<MemoryLogHob *>(FindFirstGuidHob(&MemoryLogGuid));
    ASSERT_NE(Log, nullptr);
  }

  EFI_STATUS Report(UINT32 Type, UINT32 Value, UINT32 Instance = 0) {
    return Core().ReportStatusCode(Type, Value, Instance, &kWakebootCallerId, nullptr);
  }
  const MemoryLogPacketHeader &Header() { return Log->PacketHeader; }
  void ExpectRecord(UINTN Slot, UINT32 Type, UINT32 Value, UINT32 Instance) {
    EXPECT_EQ(Log->LogRecord[Slot].Type, Type) << "slot " << Slot;
    EXPECT_EQ(Log->LogRecord[Slot].Value, Value) << "slot " << Slot;
    EXPECT_EQ(Log->LogRecord[Slot].Instance, Instance) << "slot " << Slot;
  }
  void ExpectReservedUntouched() {
    for (UINT8 Byte : Log->Reserved) {
      EXPECT_EQ(Byte, Core().FillByte);
    }
  }

  MemoryLogHob *Log = nullptr;
};

TEST_F(MemoryLogTest, EntryCreatesAnEmptyRingAndRegistersTheHandler) {
  EXPECT_EQ(Log->Hob.Header.HobLength, 1056);
  EXPECT_EQ(Header().WrapCount, 0);
  EXPECT_EQ(Header().NextRecord, 0);
  EXPECT_EQ(Header().RecordCapacity, 85u);
  // The record slots are left as the HOB came.
  EXPECT_EQ(Log->LogRecord[0].Type, 0xA5A5A5A5u);
  EXPECT_EQ(FindGuidHob(&MemoryLogGuid, reinterpret_cast<UINT8 *>(Log) + 1056), nullptr);

  auto *Table = static_cast<HandlerTableHob *>(FindFirstGuidHob(&HandlerTableGuid));
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->NumberOfEntries, 1u);
  EXPECT_EQ(Table->HandlerSlot[0], reinterpret_cast<UINT64>(MemoryLogHandler));
}

TEST_F(MemoryLogTest, ReportThroughTheServiceLandsInTheNextSlot) {
  EXPECT_EQ(Report(0x00000001, 0x03031005), EFI_SUCCESS);
  ExpectRecord(0, 0x00000001, 0x03031005, 0);
  EXPECT_EQ(Header().NextRecord, 1);

  // All 32 bits of the type are kept, severity included.
  EXPECT_EQ(Report(0x80000002, 0x03031004, 9), EFI_SUCCESS);
  ExpectRecord(1, 0x80000002, 0x03031004, 9);
  EXPECT_EQ(Header().NextRecord, 2);
  EXPECT_EQ(Header().WrapCount, 0);
}

TEST_F(MemoryLogTest, CallerAndDataLeaveNoTrace) {
  const EFI_STATUS_CODE_DATA Data = {20, 0, {}};
  EXPECT_EQ(Core().ReportStatusCode(2, 0x03031003, 1, &kWakebootCallerId, &Data), EFI_SUCCESS);
  EXPECT_EQ(Core().ReportStatusCode(2, 0x03031003, 1, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_SAME_BYTES(&Log->LogRecord[0], &Log->LogRecord[1], sizeof(MemoryLogRecord));
}

TEST_F(MemoryLogTest, RingWrapsAfterEightyFiveReports) {
  for (UINT32 Count = 1; Count <= 84; ++Count) {
    Report(1, Count);
  }
  EXPECT_EQ(Header().NextRecord, 84);
  EXPECT_EQ(Header().WrapCount, 0);

  Report(1, 85);
  ExpectRecord(84, 1, 85, 0);
  EXPECT_EQ(Header().NextRecord, 0);
  EXPECT_EQ(Header().WrapCount, 1);

  Report(1, 86);
  ExpectRecord(0, 1, 86, 0);
  ExpectRecord(1, 1, 2, 0);
  EXPECT_EQ(Header().NextRecord, 1);
  EXPECT_EQ(Header().WrapCount, 1);
  ExpectReservedUntouched();
}

TEST_F(MemoryLogTest, WrapCountIsSixteenBits) {
  // 65535 turns through the handler itself (the router path is covered above), then the
  // last turn through the service.
  for (UINT32 Count = 0; Count < 65535u * 85u; ++Count) {
    MemoryLogHandler(Core().Services(), 1, Count, 0, nullptr, nullptr);
  }
  EXPECT_EQ(Header().WrapCount, 65535);
  EXPECT_EQ(Header().NextRecord, 0);
  for (UINT32 Count = 0; Count < 85; ++Count) {
    Report(1, Count);
  }
  EXPECT_EQ(Header().WrapCount, 0);
  EXPECT_EQ(Header().NextRecord, 0);
  EXPECT_EQ(Header().RecordCapacity, 85u);
  ExpectReservedUntouched();
}

TEST_F(MemoryLogTest, MissingLogStopsTheHandler) {
  // The handler of a core whose HOB list holds no MemoryLog.
  Core().Reset();
  EXPECT_DEAD_LOOP_WITH(MemoryLogHandler(Core().Services(), 1, 2, 0, nullptr, nullptr),
                        AssertionLine(kWorker, 96, "Hob.Raw != ((void *) 0)"));
}

class TraillogEntryTest : public PeiCoreTest {};

TEST_F(TraillogEntryTest, WithoutTheRouterTheEntryStopsAndCreatesNoLog) {
  EXPECT_DEAD_LOOP_WITH(Core().RunPeim(TraillogEntry),
                        "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                            AssertionLine(kTraillog, 47, "!EFI_ERROR (Status)"));
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(Core().RunPeim(TraillogEntry), EFI_SUCCESS);
  EXPECT_EQ(FindFirstGuidHob(&MemoryLogGuid), nullptr);
}

// The stop itself is owned by the fault sweep (Tests/FaultSweep/StatusCodeFaultSweepTest.cpp,
// CreateHob_1_Log); here what follows it when a debugger releases the stop.
TEST_F(TraillogEntryTest, LogThatCannotBeCreatedIsCheckedAgainWhenReleased) {
  ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
  Core().FailService(PeiService::CreateHob, EFI_OUT_OF_RESOURCES);
  Machine().ClearConsole();
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(Core().RunPeim(TraillogEntry), EFI_SUCCESS);
  EXPECT_EQ(Console(),
            AssertionLine("MdePkg/Library/PeiHobLib/HobLib", 250, "Hob != ((void *) 0)") +
                AssertionLine(kWorker, 40, "PacketHeader != ((void *) 0)"));
}

TEST_F(TraillogEntryTest, RefusedRegistrationStopsTheEntry) {
  ASSERT_EQ(Core().RunPeim(RelayhubEntry), EFI_SUCCESS);
  ASSERT_EQ(RouterRegister(MemoryLogHandler), EFI_SUCCESS);
  EXPECT_DEAD_LOOP_WITH(Core().RunPeim(TraillogEntry),
                        "\r\nASSERT_EFI_ERROR (Status = Already started)\r\n" +
                            AssertionLine(kTraillog, 64, "!EFI_ERROR (Status)"));
}

}  // namespace
