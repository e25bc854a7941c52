// The variable store's bytes on flash and the steps its parts share. Platform/README.md
// ("The variable store on flash") has the same as tables.
//
// The device is two areas of equal size. Each begins with an area header; the active area's
// records follow it, each starting on an 8-byte boundary, until the first erased byte. State
// bytes start erased (0xFF) and each step clears one more bit, so that every step is a program
// that flash can make without an erase.
#pragma once

#include <Host/VariableStore/VariableStore.h>

namespace varstore {

// "KERUVARS" read as a little-endian UINT64.
inline constexpr UINT64 kAreaSignature = 0x535241565552454BULL;
inline constexpr UINT32 kFormatVersion = 1;

struct AreaHeader {
  UINT64 Signature;
  UINT8 State;
  UINT8 Reserved[3];  // 0xFF
  UINT32 Generation;  // 0 at format, one more at each reclaim
  UINT32 AreaSize;    // bytes, the header included
  UINT32 Version;
  UINT32 Checksum;   // CRC-32 over Signature, Generation, AreaSize and Version
  UINT32 Reserved2;  // 0xFF
};
static_assert(sizeof(AreaHeader) == 32);
static_assert(__builtin_offsetof(AreaHeader, State) == 8);
static_assert(__builtin_offsetof(AreaHeader, Checksum) == 24);

// Area state bits, cleared in this order.
inline constexpr UINT8 kAreaReceiving = 0x01;  // header written, records being copied in
inline constexpr UINT8 kAreaActive = 0x02;     // the store's current area
inline constexpr UINT8 kAreaObsolete = 0x04;   // superseded by the other area

struct RecordHeader {
  UINT8 State;
  UINT8 Reserved;   // 0xFF
  UINT16 NameSize;  // bytes of the UTF-16 name, its terminator included
  UINT32 Attributes;
  UINT32 DataSize;
  UINT32 Checksum;  // CRC-32 over the header without State and Checksum, the name, the data
  EFI_GUID VendorGuid;
};
static_assert(sizeof(RecordHeader) == 32);
static_assert(__builtin_offsetof(RecordHeader, Checksum) == 12);
static_assert(__builtin_offsetof(RecordHeader, VendorGuid) == 16);

// Record state bits, cleared in this order. A record counts only once DataValid is set and
// until Obsolete is set; one whose HeaderValid is still set gives no sizes to skip it by.
inline constexpr UINT8 kRecordAllocated = 0x01;
inline constexpr UINT8 kRecordHeaderValid = 0x02;
inline constexpr UINT8 kRecordDataValid = 0x04;
inline constexpr UINT8 kRecordObsolete = 0x08;
inline constexpr UINT8 kRecordKnownBits = 0x0F;
// The state of a live record, as a reclaim copies it.
inline constexpr UINT8 kRecordLive =
    0xFF & ~(kRecordAllocated | kRecordHeaderValid | kRecordDataValid);

inline constexpr UINT32 kMaxNameSize = (kMaxNameLength + 1) * sizeof(CHAR16);
inline constexpr UINT64 kMaxRecordSize =
    (sizeof(RecordHeader) + kMaxNameSize + kMaxDataSize + 7) & ~7ULL;

inline constexpr bool StepDone(UINT8 State, UINT8 Bit) {
  return (State & Bit) == 0;
}

inline UINT64 RecordSize(UINT64 NameSize, UINT64 DataSize) {
  return (sizeof(RecordHeader) + NameSize + DataSize + 7) & ~7ULL;
}

// CRC-32 (IEEE 802.3, reflected), continued from Crc; start with 0.
UINT32 Crc32(UINT32 Crc, const void *Bytes, UINT64 Length);
UINT32 AreaChecksum(const AreaHeader &Header);
// The record's checksum given its header, name and data.
UINT32 RecordChecksum(const RecordHeader &Header, const void *Name, const void *Data);

// Device access relative to an area.
UINT64 AreaBase(const Store &Store, UINT32 Area);
bool ReadArea(Store &Store, UINT32 Area, UINT64 Offset, void *Buffer, UINT64 Length);
bool ProgramArea(Store &Store, UINT32 Area, UINT64 Offset, const void *Data, UINT64 Length);
// Clears Bit of the state byte at Offset of Area (reads it first: only bits still set are
// programmed, never one that a lenient flash would set back).
bool MarkState(Store &Store, UINT32 Area, UINT64 Offset, UINT8 Bit);
// Erases the blocks of Area that are not all 0xFF, and checks that they read so afterwards.
bool EraseArea(Store &Store, UINT32 Area);
// Length bytes at Offset of Area all read 0xFF; false as well when they cannot be read.
bool IsErased(Store &Store, UINT32 Area, UINT64 Offset, UINT64 Length);

// A record of the active area as the services see it.
struct RecordAt {
  UINT64 Offset;
  RecordHeader Header;
};

// Record walk over the active area, from the first record. Stops at the first erased header
// or at anything it cannot step over (a torn header, sizes past the area). Visits every
// record with a valid header; NextRecord returns false at the end.
struct RecordWalk {
  UINT64 Offset;  // of the next record to read
  UINT64 End;     // where the walk stopped (valid once Next has returned false)
  bool Damaged;   // it stopped at bytes that are not erased
};
void StartWalk(RecordWalk &Walk);
bool NextRecord(Store &Store, RecordWalk &Walk, RecordAt &Record);

// The record counts as the variable's value (its checksum was checked by Initialize).
inline bool IsLive(const RecordHeader &Header) {
  return Header.State == kRecordLive;
}
// The record's name is terminated exactly at its end and its checksum matches.
bool RecordIntact(Store &Store, const RecordAt &Record);
// The name at the record matches Name (terminated, compared up to the stored length).
bool NameMatches(Store &Store, const RecordAt &Record, const CHAR16 *Name);
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second);
// The last live record of (Name, VendorGuid) in the active area.
bool FindLive(Store &Store, const CHAR16 *Name, const EFI_GUID &VendorGuid, RecordAt &Found);
// A later live record of the same variable follows Record (left by a failed obsolete mark).
bool Superseded(Store &Store, const RecordAt &Record);
bool VisibleNow(const Store &Store, UINT32 Attributes);

// Recounts the active area into Store (free offset, live and dead records); no writes.
void CountArea(Store &Store);

void CopyBytes(void *Destination, const void *Source, UINT64 Length);

}  // namespace varstore
