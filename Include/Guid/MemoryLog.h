// MemoryLog: the GUID extension HOB in which traillog keeps a ring of the status codes
// reported during PEI. Hand-off format (little-endian, 1056 bytes) for later phases.
//
// Reading the ring: while WrapCount is 0, slots 0 to NextRecord - 1 hold the reports in
// arrival order and the other slots hold whatever the HOB held; once WrapCount is not 0,
// all slots hold reports, the oldest at NextRecord.
#pragma once

#include <Pi/Hob.h>

// {060CC026-4C0D-4DDA-8F41-595FEF00A502}
inline constexpr EFI_GUID MemoryLogGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

struct MemoryLogPacketHeader {
  UINT16 WrapCount;       // times the ring wrapped; 16 bits, 65535 wraps to 0
  UINT16 NextRecord;      // slot the next report fills, 0 to RecordCapacity - 1
  UINT32 RecordCapacity;  // number of record slots, 85
};
static_assert(sizeof(MemoryLogPacketHeader) == 8);
static_assert(__builtin_offsetof(MemoryLogPacketHeader, NextRecord) == 2);
static_assert(__builtin_offsetof(MemoryLogPacketHeader, RecordCapacity) == 4);

struct MemoryLogRecord {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
};
static_assert(sizeof(MemoryLogRecord) == 12);

// The record area after the packet header; 1024 / 12 leaves 4 bytes that are never written.
inline constexpr UINTN MemoryLogAreaSize = 1024;
inline constexpr UINT32 MemoryLogRecordCapacity = MemoryLogAreaSize / sizeof(MemoryLogRecord);
static_assert(MemoryLogRecordCapacity == 85);

struct MemoryLogHob {
  EFI_HOB_GUID_TYPE Hob;
  MemoryLogPacketHeader PacketHeader;
  MemoryLogRecord LogRecord[MemoryLogRecordCapacity];
  UINT8 Reserved[MemoryLogAreaSize - MemoryLogRecordCapacity * sizeof(MemoryLogRecord)];
};
static_assert(sizeof(MemoryLogHob) == 1056);
static_assert(__builtin_offsetof(MemoryLogHob, PacketHeader) == 24);
static_assert(__builtin_offsetof(MemoryLogHob, LogRecord) == 32);
static_assert(__builtin_offsetof(MemoryLogHob, Reserved) == 1052);
