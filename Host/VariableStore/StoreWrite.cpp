// The variable store's writes: SetVariable's rules, appending a record in its four steps,
// and the reclaim that copies the live records into the other area.
#include <Host/VariableStore/StoreLayout.h>
#include <Uefi/SystemTable.h>

namespace varstore {

namespace {

constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT64 kStateOffset = __builtin_offsetof(RecordHeader, State);
constexpr UINT64 kAreaStateOffset = __builtin_offsetof(AreaHeader, State);

// The record to write: the header (state left to the writer) and where its name and data are.
struct NewRecord {
  RecordHeader Header;
  const CHAR16 *Name;
  const void *Data;
};

NewRecord Prepare(const CHAR16 *Name, UINT32 NameSize, const EFI_GUID &VendorGuid,
                  UINT32 Attributes, UINT32 DataSize, const void *Data) {
  NewRecord Record;
  Record.Header.State = 0xFF;
  Record.Header.Reserved = 0xFF;
  Record.Header.NameSize = static_cast<UINT16>(NameSize);
  Record.Header.Attributes = Attributes;
  Record.Header.DataSize = DataSize;
  Record.Header.VendorGuid = VendorGuid;
  Record.Header.Checksum = RecordChecksum(Record.Header, Name, Data);
  Record.Name = Name;
  Record.Data = Data;
  return Record;
}

UINT64 SizeOf(const RecordHeader &Header) {
  return RecordSize(Header.NameSize, Header.DataSize);
}

// After a failed step the flash is the truth: the area's figures are counted again from it,
// and a reclaim cut short is settled as a start would settle it.
EFI_STATUS Failed(Store &Store) {
  Initialize(&Store, Store.Device, nullptr, nullptr);
  return EFI_DEVICE_ERROR;
}

// The four steps of a new record at the free offset, then the old record's obsolete mark.
EFI_STATUS Append(Store &Store, const NewRecord &Record, const RecordAt *Old) {
  const UINT32 Area = Store.ActiveArea;
  const UINT64 Offset = Store.FreeOffset;
  RecordHeader Header = Record.Header;
  Header.State = 0xFF & ~kRecordAllocated;
  const UINT64 NameOffset = Offset + sizeof(RecordHeader);
  const bool Written =
      ProgramArea(Store, Area, Offset, &Header, sizeof(Header)) &&
      MarkState(Store, Area, Offset + kStateOffset, kRecordHeaderValid) &&
      ProgramArea(Store, Area, NameOffset, Record.Name, Header.NameSize) &&
      ProgramArea(Store, Area, NameOffset + Header.NameSize, Record.Data, Header.DataSize) &&
      MarkState(Store, Area, Offset + kStateOffset, kRecordDataValid);
  if (!Written) {
    // Whatever the record got to, it must not count: roll it back at once where possible.
    MarkState(Store, Area, Offset + kStateOffset, kRecordObsolete);
    return Failed(Store);
  }
  if (Old != nullptr && !MarkState(Store, Area, Old->Offset + kStateOffset, kRecordObsolete)) {
    return Failed(Store);
  }
  Store.FreeOffset += SizeOf(Header);
  Store.LiveBytes += SizeOf(Header);
  ++Store.LiveRecords;
  if (Old != nullptr) {
    Store.LiveBytes -= SizeOf(Old->Header);
    --Store.LiveRecords;
    ++Store.DeadRecords;
  }
  return EFI_SUCCESS;
}

// Copies Length bytes from the active area into Spare, in pieces.
bool CopyAcross(Store &Store, UINT32 Spare, UINT64 From, UINT64 To, UINT64 Length) {
  UINT8 Chunk[256];
  while (Length != 0) {
    const UINT64 Part = Length < sizeof(Chunk) ? Length : sizeof(Chunk);
    if (!ReadArea(Store, Store.ActiveArea, From, Chunk, Part) ||
        !ProgramArea(Store, Spare, To, Chunk, Part)) {
      return false;
    }
    From += Part;
    To += Part;
    Length -= Part;
  }
  return true;
}

// Builds the next generation in the other area: the live records except Old, then Record
// (if any), and switches to it with one mark. Until that mark the active area is untouched.
bool CopyIntoSpare(Store &Store, UINT32 Spare, const RecordAt *Old, const NewRecord *Record) {
  AreaHeader Area;
  auto *Bytes = reinterpret_cast<UINT8 *>(&Area);
  for (UINT32 Index = 0; Index < sizeof(Area); ++Index) {
    Bytes[Index] = 0xFF;
  }
  Area.Signature = kAreaSignature;
  Area.State = 0xFF & ~kAreaReceiving;
  Area.Generation = Store.Generation + 1;
  Area.AreaSize = static_cast<UINT32>(Store.AreaSize);
  Area.Version = kFormatVersion;
  Area.Checksum = AreaChecksum(Area);
  if (!EraseArea(Store, Spare) || !ProgramArea(Store, Spare, 0, &Area, sizeof(Area))) {
    return false;
  }
  UINT64 To = sizeof(AreaHeader);
  RecordWalk Walk;
  StartWalk(Walk);
  RecordAt Live;
  while (NextRecord(Store, Walk, Live)) {
    if (!IsLive(Live.Header) || (Old != nullptr && Live.Offset == Old->Offset) ||
        Superseded(Store, Live)) {
      continue;
    }
    const UINT64 Used = sizeof(RecordHeader) + Live.Header.NameSize + Live.Header.DataSize;
    if (!CopyAcross(Store, Spare, Live.Offset, To, Used)) {
      return false;
    }
    To += SizeOf(Live.Header);
  }
  if (Record != nullptr) {
    // Written whole: until the switch nothing in this area counts.
    RecordHeader Header = Record->Header;
    Header.State = kRecordLive;
    const UINT64 NameOffset = To + sizeof(RecordHeader);
    if (!ProgramArea(Store, Spare, To, &Header, sizeof(Header)) ||
        !ProgramArea(Store, Spare, NameOffset, Record->Name, Header.NameSize) ||
        !ProgramArea(Store, Spare, NameOffset + Header.NameSize, Record->Data, Header.DataSize)) {
      return false;
    }
  }
  return MarkState(Store, Spare, kAreaStateOffset, kAreaActive);
}

EFI_STATUS Reclaim(Store &Store, const RecordAt *Old, const NewRecord *Record) {
  const UINT32 Spare = 1 - Store.ActiveArea;
  if (!CopyIntoSpare(Store, Spare, Old, Record)) {
    return Failed(Store);
  }
  const UINT32 Previous = Store.ActiveArea;
  Store.ActiveArea = Spare;
  ++Store.Generation;
  CountArea(Store);
  if (!MarkState(Store, Previous, kAreaStateOffset, kAreaObsolete)) {
    return Failed(Store);
  }
  return EFI_SUCCESS;
}

bool SameData(Store &Store, const RecordAt &Record, const void *Data, UINTN DataSize) {
  if (Record.Header.DataSize != DataSize) {
    return false;
  }
  const auto *Expected = static_cast<const UINT8 *>(Data);
  UINT8 Chunk[128];
  UINT64 Offset = Record.Offset + sizeof(RecordHeader) + Record.Header.NameSize;
  for (UINT64 Done = 0; Done < DataSize;) {
    const UINT64 Part = DataSize - Done < sizeof(Chunk) ? DataSize - Done : sizeof(Chunk);
    if (!ReadArea(Store, Store.ActiveArea, Offset + Done, Chunk, Part)) {
      return false;
    }
    for (UINT64 Index = 0; Index < Part; ++Index) {
      if (Chunk[Index] != Expected[Done + Index]) {
        return false;
      }
    }
    Done += Part;
  }
  return true;
}

EFI_STATUS Delete(Store &Store, const RecordAt *Existing) {
  if (Existing == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!MarkState(Store, Store.ActiveArea, Existing->Offset + kStateOffset, kRecordObsolete)) {
    return Failed(Store);
  }
  Store.LiveBytes -= SizeOf(Existing->Header);
  --Store.LiveRecords;
  ++Store.DeadRecords;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SetVariable(Store *Store, const CHAR16 *Name, const EFI_GUID *VendorGuid,
                       UINT32 Attributes, UINTN DataSize, const void *Data) {
  if (Name == nullptr || VendorGuid == nullptr || (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Length = 0;
  while (Length <= kMaxNameLength && Name[Length] != 0) {
    ++Length;
  }
  if (Length == 0 || Length > kMaxNameLength) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Deleting =
      DataSize == 0 ||
      (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  if (!Deleting) {
    // Runtime access needs boot services access as well; after ExitBootServices only
    // variables with runtime access can be written.
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
        (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Data == nullptr || DataSize > kMaxDataSize || !VisibleNow(*Store, Attributes)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (!Store->Ready) {
    return EFI_DEVICE_ERROR;
  }
  RecordAt Found;
  const bool Exists = FindLive(*Store, Name, *VendorGuid, Found) &&
                      (Deleting ? VisibleNow(*Store, Found.Header.Attributes) : true);
  const RecordAt *Existing = Exists ? &Found : nullptr;
  if (Deleting) {
    return Delete(*Store, Existing);
  }
  // The attributes of a variable stay as they were created until it is deleted.
  if (Existing != nullptr && Existing->Header.Attributes != Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (Existing != nullptr && SameData(*Store, *Existing, Data, DataSize)) {
    return EFI_SUCCESS;
  }
  const UINT32 NameSize = (Length + 1) * sizeof(CHAR16);
  const NewRecord Record =
      Prepare(Name, NameSize, *VendorGuid, Attributes, static_cast<UINT32>(DataSize), Data);
  const UINT64 Needed = SizeOf(Record.Header);
  if (Store->FreeOffset + Needed <= Store->AreaSize) {
    return Append(*Store, Record, Existing);
  }
  const UINT64 Kept = Store->LiveBytes - (Existing != nullptr ? SizeOf(Existing->Header) : 0);
  if (sizeof(AreaHeader) + Kept + Needed > Store->AreaSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Reclaim(*Store, Existing, &Record);
}

}  // namespace varstore
