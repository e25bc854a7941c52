// The variable store and the runtime services of the DXE double.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

// The loop stops at the end of the shorter name, and the final comparison is then true only if
// both end there: "Boot" and "BootOrder" differ because 0 is compared with 'O'.
BOOLEAN SameName(const CHAR16 *First, const CHAR16 *Second) {
  UINTN Index = 0;
  for (; First[Index] != 0 && Second[Index] != 0; ++Index) {
    if (First[Index] != Second[Index]) {
      return FALSE;
    }
  }
  return First[Index] == Second[Index];
}

// Set refuses a request with a bit outside this mask.
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

// Name and GUID together form the key, so the same name may exist under several GUIDs. The result
// points into Records; changes through it change the store.
VariableRecord *VariableStore::FindMutable(const CHAR16 *Name, const EFI_GUID &VendorGuid) {
  for (VariableRecord &Record : Records) {
    if (Record.InUse && SameGuid(Record.VendorGuid, VendorGuid) && SameName(Record.Name, Name)) {
      return &Record;
    }
  }
  return nullptr;
}

const VariableRecord *VariableStore::Find(const CHAR16 *Name, const EFI_GUID &VendorGuid) const {
  // Casting const away does no harm here, since FindMutable itself modifies nothing.
  return const_cast<VariableStore *>(this)->FindMutable(Name, VendorGuid);
}

// Creates or replaces a record without the attribute rules of Set and without raising WriteCount.
// The limits and the search for a slot come before the first write, so a refused call leaves the
// store as it was.
BOOLEAN VariableStore::Put(const CHAR16 *Name, const EFI_GUID &VendorGuid, UINT32 Attributes,
                           const void *Data, UINTN DataSize) {
  if (Utf16Length(Name) > kMaxVariableNameLength || DataSize > kMaxVariableDataSize) {
    return FALSE;
  }
  VariableRecord *Record = FindMutable(Name, VendorGuid);
  // Skipped when the variable exists, so that its own slot is reused and a full table can still
  // take an update. Otherwise the first free slot is taken.
  for (UINTN Index = 0; Record == nullptr && Index < kMaxVariables; ++Index) {
    if (!Records[Index].InUse) {
      Record = &Records[Index];
    }
  }
  if (Record == nullptr) {
    return FALSE;
  }
  // Clears what a longer earlier value would leave behind the new data.
  ZeroBytes(Record, sizeof(*Record));
  Record->InUse = TRUE;
  // Utf16Length does not include the terminator, which SameName needs, hence the + 1.
  CopyBytes(Record->Name, Name, (Utf16Length(Name) + 1) * sizeof(CHAR16));
  Record->VendorGuid = VendorGuid;
  Record->Attributes = Attributes;
  Record->DataSize = DataSize;
  CopyBytes(Record->Data, Data, DataSize);
  return TRUE;
}

BOOLEAN VariableStore::Remove(const CHAR16 *Name, const EFI_GUID &VendorGuid) {
  VariableRecord *Record = FindMutable(Name, VendorGuid);
  if (Record == nullptr) {
    return FALSE;
  }
  // Zeroing also clears InUse, which frees the slot. Other records keep their places, so free
  // slots may lie between used ones.
  ZeroBytes(Record, sizeof(*Record));
  return TRUE;
}

void VariableStore::DropVolatile() {
  for (VariableRecord &Record : Records) {
    if (Record.InUse && (Record.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      ZeroBytes(&Record, sizeof(Record));
    }
  }
}

UINTN VariableStore::Count() const {
  UINTN Count = 0;
  for (const VariableRecord &Record : Records) {
    Count += Record.InUse;
  }
  return Count;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, void *Data) const {
  if (Name == nullptr || VendorGuid == nullptr || DataSize == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const VariableRecord *Record = Find(Name, *VendorGuid);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Comes before the check of Data so that a caller can ask for the size with a null buffer: for
  // an 8-byte variable, *DataSize of 0 becomes 8, and a second call with 8 bytes of room gets the
  // data.
  if (*DataSize < Record->DataSize) {
    *DataSize = Record->DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBytes(Data, Record->Data, Record->DataSize);
  *DataSize = Record->DataSize;
  if (Attributes != nullptr) {
    *Attributes = Record->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, const void *Data) {
  if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr ||
      (DataSize != 0 && Data == nullptr) || (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Runtime access needs boot service access as well.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Looked up before the delete branch, which needs to know whether there is anything to delete.
  VariableRecord *Existing = FindMutable(Name, *VendorGuid);
  // Size 0, or no access attribute at all, deletes the variable.
  if (DataSize == 0 ||
      (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    if (Existing == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Deletion is decided before the attributes are compared, so they need not match the stored
    // ones. It counts as a write; deleting a missing variable does not.
    ZeroBytes(Existing, sizeof(*Existing));
    ++WriteCount;
    return EFI_SUCCESS;
  }
  // The attributes of an existing variable cannot change.
  if (Existing != nullptr && Existing->Attributes != Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  // Fails for a name or value over the limits as well as for a full table; all of these reach the
  // caller as EFI_OUT_OF_RESOURCES.
  if (!Put(Name, *VendorGuid, Attributes, Data, DataSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  ++WriteCount;
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, void *Data) {
  DXE_INJECT(GetVariable);
  return DxeCore::Active()->Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void *Data) {
  // An injected failure returns before the store is reached, so neither the variable nor
  // WriteCount changes.
  DXE_INJECT(SetVariable);
  return DxeCore::Active()->Variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data);
}

}  // namespace

// Sets just these two entries and leaves the rest of the table as the caller prepared it.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetVariable = GetVariable;
  Runtime.SetVariable = SetVariable;
}

}  // namespace dxe
