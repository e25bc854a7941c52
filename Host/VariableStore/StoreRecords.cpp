// The variable store's shared steps: checksums, device access by area, state marks, the
// record walk and the lookups over it.
#include <Host/VariableStore/StoreLayout.h>
#include <Uefi/SystemTable.h>

namespace varstore {

void CopyBytes(void *Destination, const void *Source, UINT64 Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  for (UINT64 Index = 0; Index < Length; ++Index) {
    To[Index] = From[Index];
  }
}

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  const auto *A = reinterpret_cast<const UINT8 *>(&First);
  const auto *B = reinterpret_cast<const UINT8 *>(&Second);
  for (UINT32 Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

// Bitwise: a table would be static data.
UINT32 Crc32(UINT32 Crc, const void *Bytes, UINT64 Length) {
  const auto *Byte = static_cast<const UINT8 *>(Bytes);
  Crc = ~Crc;
  for (UINT64 Index = 0; Index < Length; ++Index) {
    Crc ^= Byte[Index];
    for (UINT32 Bit = 0; Bit < 8; ++Bit) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1U)));
    }
  }
  return ~Crc;
}

UINT32 AreaChecksum(const AreaHeader &Header) {
  UINT32 Crc = Crc32(0, &Header.Signature, sizeof(Header.Signature));
  return Crc32(Crc, &Header.Generation, 12);
}

UINT32 RecordChecksum(const RecordHeader &Header, const void *Name, const void *Data) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Header);
  UINT32 Crc = Crc32(0, Bytes + 1, __builtin_offsetof(RecordHeader, Checksum) - 1);
  Crc = Crc32(Crc, &Header.VendorGuid, sizeof(Header.VendorGuid));
  Crc = Crc32(Crc, Name, Header.NameSize);
  return Crc32(Crc, Data, Header.DataSize);
}

UINT64 AreaBase(const Store &Store, UINT32 Area) {
  return Area * Store.AreaSize;
}

bool ReadArea(Store &Store, UINT32 Area, UINT64 Offset, void *Buffer, UINT64 Length) {
  return Store.Device.Read(Store.Device.Context, AreaBase(Store, Area) + Offset, Buffer, Length);
}

bool ProgramArea(Store &Store, UINT32 Area, UINT64 Offset, const void *Data, UINT64 Length) {
  if (Length == 0) {
    return true;
  }
  return Store.Device.Program(Store.Device.Context, AreaBase(Store, Area) + Offset, Data, Length);
}

bool MarkState(Store &Store, UINT32 Area, UINT64 Offset, UINT8 Bit) {
  UINT8 State;
  if (!ReadArea(Store, Area, Offset, &State, 1)) {
    return false;
  }
  if (StepDone(State, Bit)) {
    return true;
  }
  const UINT8 Marked = State & static_cast<UINT8>(~Bit);
  return ProgramArea(Store, Area, Offset, &Marked, 1);
}

bool IsErased(Store &Store, UINT32 Area, UINT64 Offset, UINT64 Length) {
  UINT8 Chunk[256];
  while (Length != 0) {
    const UINT64 Part = Length < sizeof(Chunk) ? Length : sizeof(Chunk);
    if (!ReadArea(Store, Area, Offset, Chunk, Part)) {
      return false;
    }
    for (UINT64 Index = 0; Index < Part; ++Index) {
      if (Chunk[Index] != 0xFF) {
        return false;
      }
    }
    Offset += Part;
    Length -= Part;
  }
  return true;
}

bool EraseArea(Store &Store, UINT32 Area) {
  const UINT64 Block = Store.Device.BlockSize;
  for (UINT64 Offset = 0; Offset < Store.AreaSize; Offset += Block) {
    if (IsErased(Store, Area, Offset, Block)) {
      continue;
    }
    if (!Store.Device.Erase(Store.Device.Context, AreaBase(Store, Area) + Offset) ||
        !IsErased(Store, Area, Offset, Block)) {
      return false;
    }
  }
  return true;
}

namespace {

bool AllErased(const void *Bytes, UINT64 Length) {
  const auto *Byte = static_cast<const UINT8 *>(Bytes);
  for (UINT64 Index = 0; Index < Length; ++Index) {
    if (Byte[Index] != 0xFF) {
      return false;
    }
  }
  return true;
}

// Sizes that a record written by the store can have, inside the area.
bool SizesFit(const RecordHeader &Header, UINT64 Offset, UINT64 AreaSize) {
  if (Header.NameSize < 2 * sizeof(CHAR16) || Header.NameSize > kMaxNameSize ||
      Header.NameSize % sizeof(CHAR16) != 0 || Header.DataSize > kMaxDataSize) {
    return false;
  }
  return Offset + RecordSize(Header.NameSize, Header.DataSize) <= AreaSize;
}

}  // namespace

bool RecordIntact(Store &Store, const RecordAt &Record) {
  const RecordHeader &Header = Record.Header;
  CHAR16 Name[kMaxNameLength + 1];
  if (!ReadArea(Store, Store.ActiveArea, Record.Offset + sizeof(RecordHeader), Name,
                Header.NameSize)) {
    return false;
  }
  // Terminated exactly at its end, and not empty.
  const UINT32 Last = Header.NameSize / sizeof(CHAR16) - 1;
  for (UINT32 Index = 0; Index < Last; ++Index) {
    if (Name[Index] == 0) {
      return false;
    }
  }
  if (Name[Last] != 0) {
    return false;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Header);
  UINT32 Crc = Crc32(0, Bytes + 1, __builtin_offsetof(RecordHeader, Checksum) - 1);
  Crc = Crc32(Crc, &Header.VendorGuid, sizeof(Header.VendorGuid));
  Crc = Crc32(Crc, Name, Header.NameSize);
  UINT8 Chunk[128];
  UINT64 Offset = Record.Offset + sizeof(RecordHeader) + Header.NameSize;
  for (UINT64 Left = Header.DataSize; Left != 0;) {
    const UINT64 Part = Left < sizeof(Chunk) ? Left : sizeof(Chunk);
    if (!ReadArea(Store, Store.ActiveArea, Offset, Chunk, Part)) {
      return false;
    }
    Crc = Crc32(Crc, Chunk, Part);
    Offset += Part;
    Left -= Part;
  }
  return Crc == Header.Checksum;
}

void StartWalk(RecordWalk &Walk) {
  Walk.Offset = sizeof(AreaHeader);
  Walk.End = Walk.Offset;
  Walk.Damaged = false;
}

bool NextRecord(Store &Store, RecordWalk &Walk, RecordAt &Record) {
  const UINT64 Offset = Walk.Offset;
  Walk.End = Offset;
  if (Offset + sizeof(RecordHeader) > Store.AreaSize) {
    Walk.Damaged = !IsErased(Store, Store.ActiveArea, Offset, Store.AreaSize - Offset);
    return false;
  }
  RecordHeader Header;
  if (!ReadArea(Store, Store.ActiveArea, Offset, &Header, sizeof(Header))) {
    Walk.Damaged = true;
    return false;
  }
  if (AllErased(&Header, sizeof(Header))) {
    return false;
  }
  Record.Offset = Offset;
  Record.Header = Header;
  // Without its HeaderValid mark a record's sizes count only when the whole record checks.
  if (!SizesFit(Header, Offset, Store.AreaSize) ||
      (!StepDone(Header.State, kRecordHeaderValid) && !RecordIntact(Store, Record))) {
    Walk.Damaged = true;
    return false;
  }
  Walk.Offset = Offset + RecordSize(Header.NameSize, Header.DataSize);
  return true;
}

bool NameMatches(Store &Store, const RecordAt &Record, const CHAR16 *Name) {
  CHAR16 Stored[kMaxNameLength + 1];
  const UINT32 Length = Record.Header.NameSize / sizeof(CHAR16);
  if (!ReadArea(Store, Store.ActiveArea, Record.Offset + sizeof(RecordHeader), Stored,
                Record.Header.NameSize)) {
    return false;
  }
  // Stops at the caller's terminator or at the stored one, whichever comes first.
  for (UINT32 Index = 0; Index < Length; ++Index) {
    if (Stored[Index] != Name[Index]) {
      return false;
    }
    if (Name[Index] == 0) {
      return true;
    }
  }
  return false;
}

namespace {

bool SameVariable(Store &Store, const RecordAt &Record, const CHAR16 *Name,
                  const EFI_GUID &VendorGuid) {
  return IsLive(Record.Header) && SameGuid(Record.Header.VendorGuid, VendorGuid) &&
         NameMatches(Store, Record, Name);
}

}  // namespace

bool VisibleNow(const Store &Store, UINT32 Attributes) {
  return !Store.AtRuntime || (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

bool FindLive(Store &Store, const CHAR16 *Name, const EFI_GUID &VendorGuid, RecordAt &Found) {
  bool Any = false;
  RecordWalk Walk;
  StartWalk(Walk);
  RecordAt Record;
  while (NextRecord(Store, Walk, Record)) {
    if (SameVariable(Store, Record, Name, VendorGuid)) {
      Found = Record;
      Any = true;
    }
  }
  return Any;
}

bool Superseded(Store &Store, const RecordAt &Record) {
  CHAR16 Name[kMaxNameLength + 1];
  if (!ReadArea(Store, Store.ActiveArea, Record.Offset + sizeof(RecordHeader), Name,
                Record.Header.NameSize)) {
    return false;
  }
  Name[Record.Header.NameSize / sizeof(CHAR16) - 1] = 0;
  RecordWalk Walk;
  StartWalk(Walk);
  Walk.Offset = Record.Offset + RecordSize(Record.Header.NameSize, Record.Header.DataSize);
  RecordAt Later;
  while (NextRecord(Store, Walk, Later)) {
    if (SameVariable(Store, Later, Name, Record.Header.VendorGuid)) {
      return true;
    }
  }
  return false;
}

void CountArea(Store &Store) {
  Store.LiveBytes = 0;
  Store.LiveRecords = 0;
  Store.DeadRecords = 0;
  RecordWalk Walk;
  StartWalk(Walk);
  RecordAt Record;
  while (NextRecord(Store, Walk, Record)) {
    if (IsLive(Record.Header) && !Superseded(Store, Record)) {
      Store.LiveBytes += RecordSize(Record.Header.NameSize, Record.Header.DataSize);
      ++Store.LiveRecords;
    } else {
      ++Store.DeadRecords;
    }
  }
  // Bytes after the last record that are not erased cannot take a record: the rest of the
  // area waits for a reclaim.
  const bool Usable =
      !Walk.Damaged && IsErased(Store, Store.ActiveArea, Walk.End, Store.AreaSize - Walk.End);
  Store.FreeOffset = Usable ? Walk.End : Store.AreaSize;
}

Figures Describe(const Store &Store) {
  Figures Result = {};
  if (!Store.Ready) {
    return Result;
  }
  Result.LiveRecords = Store.LiveRecords;
  Result.DeadRecords = Store.DeadRecords;
  Result.FreeBytes = Store.AreaSize - Store.FreeOffset;
  Result.ReclaimableBytes = Store.FreeOffset - sizeof(AreaHeader) - Store.LiveBytes;
  Result.Generation = Store.Generation;
  Result.ActiveArea = Store.ActiveArea;
  return Result;
}

}  // namespace varstore
