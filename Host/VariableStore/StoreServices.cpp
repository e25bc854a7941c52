// The variable store's read services: GetVariable, GetNextVariableName, QueryVariableInfo.
#include <Host/VariableStore/StoreLayout.h>
#include <Uefi/SystemTable.h>

namespace varstore {

EFI_STATUS GetVariable(Store *Store, const CHAR16 *Name, const EFI_GUID *VendorGuid,
                       UINT32 *Attributes, UINTN *DataSize, void *Data) {
  if (Name == nullptr || VendorGuid == nullptr || DataSize == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  RecordAt Found;
  if (!Store->Ready || !FindLive(*Store, Name, *VendorGuid, Found) ||
      !VisibleNow(*Store, Found.Header.Attributes)) {
    return EFI_NOT_FOUND;
  }
  if (*DataSize < Found.Header.DataSize) {
    *DataSize = Found.Header.DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!ReadArea(*Store, Store->ActiveArea,
                Found.Offset + sizeof(RecordHeader) + Found.Header.NameSize, Data,
                Found.Header.DataSize)) {
    return EFI_DEVICE_ERROR;
  }
  *DataSize = Found.Header.DataSize;
  if (Attributes != nullptr) {
    *Attributes = Found.Header.Attributes;
  }
  return EFI_SUCCESS;
}

namespace {

// A record the walk of GetNextVariableName returns: the current value of a visible variable.
bool Listed(Store &Store, const RecordAt &Record) {
  return IsLive(Record.Header) && VisibleNow(Store, Record.Header.Attributes) &&
         !Superseded(Store, Record);
}

}  // namespace

EFI_STATUS GetNextVariableName(Store *Store, UINTN *NameSize, CHAR16 *Name, EFI_GUID *VendorGuid) {
  if (NameSize == nullptr || Name == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name given must be terminated inside the buffer the caller declares.
  const UINTN Characters = *NameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Characters && Name[Length] != 0) {
    ++Length;
  }
  if (Length == Characters) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Store->Ready) {
    return Length == 0 ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  RecordWalk Walk;
  StartWalk(Walk);
  if (Length != 0) {
    RecordAt Current;
    if (!FindLive(*Store, Name, *VendorGuid, Current) ||
        !VisibleNow(*Store, Current.Header.Attributes)) {
      return EFI_INVALID_PARAMETER;
    }
    Walk.Offset = Current.Offset + RecordSize(Current.Header.NameSize, Current.Header.DataSize);
  }
  RecordAt Next;
  bool Any = false;
  while (!Any && NextRecord(*Store, Walk, Next)) {
    Any = Listed(*Store, Next);
  }
  if (!Any) {
    return EFI_NOT_FOUND;
  }
  if (*NameSize < Next.Header.NameSize) {
    *NameSize = Next.Header.NameSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!ReadArea(*Store, Store->ActiveArea, Next.Offset + sizeof(RecordHeader), Name,
                Next.Header.NameSize)) {
    return EFI_DEVICE_ERROR;
  }
  *NameSize = Next.Header.NameSize;
  *VendorGuid = Next.Header.VendorGuid;
  return EFI_SUCCESS;
}

EFI_STATUS QueryVariableInfo(Store *Store, UINT32 Attributes, UINT64 *MaximumStorageSize,
                             UINT64 *RemainingStorageSize, UINT64 *MaximumVariableSize) {
  constexpr UINT32 kKnown =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (MaximumStorageSize == nullptr || RemainingStorageSize == nullptr ||
      MaximumVariableSize == nullptr || Attributes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kKnown) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!VisibleNow(*Store, Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Store->Ready) {
    return EFI_DEVICE_ERROR;
  }
  // A reclaim keeps only the live records: everything else is as good as free.
  *MaximumStorageSize = Store->AreaSize - sizeof(AreaHeader);
  *RemainingStorageSize = *MaximumStorageSize - Store->LiveBytes;
  *MaximumVariableSize = kMaxRecordSize;
  return EFI_SUCCESS;
}

}  // namespace varstore
