// The DXE double's handles and protocol database: installation, lookup and location.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, void *Interface) {
  DXE_INJECT(InstallProtocolInterface);
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return Core().InstallPairs(Handle, &Protocol, &Interface, 1);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             void *Interface) {
  DXE_INJECT(UninstallProtocolInterface);
  return Core().UninstallPairs(Handle, &Protocol, &Interface, 1);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) {
  DXE_INJECT(HandleProtocol);
  return Core().Lookup(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                         void **Registration) {
  DXE_INJECT(RegisterProtocolNotify);
  return Core().Register(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  DXE_INJECT(LocateProtocol);
  return Core().Locate(Protocol, Registration, Interface);
}

// The pairs of one call; more than a handle can hold is refused.
struct PairList {
  const EFI_GUID *Protocols[kMaxInterfacesPerHandle];
  void *Interfaces[kMaxInterfacesPerHandle];
  UINTN Count;
  BOOLEAN TooMany;
};

void CollectPairs(VA_LIST Args, PairList &Pairs) {
  Pairs.Count = 0;
  Pairs.TooMany = FALSE;
  for (const EFI_GUID *Protocol = VA_ARG(Args, const EFI_GUID *); Protocol != nullptr;
       Protocol = VA_ARG(Args, const EFI_GUID *)) {
    void *Interface = VA_ARG(Args, void *);
    if (Pairs.Count == kMaxInterfacesPerHandle) {
      Pairs.TooMany = TRUE;
      continue;
    }
    Pairs.Protocols[Pairs.Count] = Protocol;
    Pairs.Interfaces[Pairs.Count] = Interface;
    ++Pairs.Count;
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  DXE_INJECT(InstallMultipleProtocolInterfaces);
  PairList Pairs;
  VA_LIST Args;
  VA_START(Args, Handle);
  CollectPairs(Args, Pairs);
  VA_END(Args);
  if (Pairs.TooMany) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Core().InstallPairs(Handle, Pairs.Protocols, Pairs.Interfaces, Pairs.Count);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  DXE_INJECT(UninstallMultipleProtocolInterfaces);
  PairList Pairs;
  VA_LIST Args;
  VA_START(Args, Handle);
  CollectPairs(Args, Pairs);
  VA_END(Args);
  if (Pairs.TooMany) {
    return EFI_INVALID_PARAMETER;
  }
  // A pair that is not installed refuses the whole call.
  const EFI_STATUS Status =
      Core().UninstallPairs(Handle, Pairs.Protocols, Pairs.Interfaces, Pairs.Count);
  return Status == EFI_NOT_FOUND ? EFI_INVALID_PARAMETER : Status;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                               void *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Core().LocateHandles(SearchType, Protocol, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  return Core().LocateByDevicePath(Protocol, DevicePath, Device);
}

// Device path utilities: only the size is needed by anyone here; the rest answer null.
UINTN EFIAPI UtilGetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return DevicePath == nullptr ? 0 : DevicePathSize(DevicePath);
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilDuplicate(const EFI_DEVICE_PATH_PROTOCOL *) {
  return nullptr;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilAppendPath(const EFI_DEVICE_PATH_PROTOCOL *,
                                                const EFI_DEVICE_PATH_PROTOCOL *) {
  return nullptr;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilAppendNode(const EFI_DEVICE_PATH_PROTOCOL *,
                                                const EFI_DEVICE_PATH_PROTOCOL *) {
  return nullptr;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilAppendInstance(const EFI_DEVICE_PATH_PROTOCOL *,
                                                    const EFI_DEVICE_PATH_PROTOCOL *) {
  return nullptr;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilNextInstance(EFI_DEVICE_PATH_PROTOCOL **, UINTN *) {
  return nullptr;
}
BOOLEAN EFIAPI UtilIsMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *) {
  return FALSE;
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI UtilCreateNode(UINT8, UINT8, UINT16) {
  return nullptr;
}

}  // namespace

void FillProtocolServices(EFI_BOOT_SERVICES &Boot) {
  Boot.InstallProtocolInterface = InstallProtocolInterface;
  Boot.UninstallProtocolInterface = UninstallProtocolInterface;
  Boot.HandleProtocol = HandleProtocol;
  Boot.RegisterProtocolNotify = RegisterProtocolNotify;
  Boot.LocateProtocol = LocateProtocol;
  Boot.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Boot.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  Boot.LocateHandle = LocateHandle;
  Boot.LocateDevicePath = LocateDevicePath;
}

void FillDevicePathUtilities(EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Utilities) {
  Utilities = {UtilGetDevicePathSize, UtilDuplicate,    UtilAppendPath,      UtilAppendNode,
               UtilAppendInstance,    UtilNextInstance, UtilIsMultiInstance, UtilCreateNode};
}

HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) {
  return SlotAt(Handles, Handle);
}

const HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) const {
  return const_cast<DxeCore *>(this)->FindHandle(Handle);
}

HandleRecord *DxeCore::NewHandle() {
  return ClaimSlot(Handles);
}

void DxeCore::ReleaseHandleIfEmpty(HandleRecord *Handle) {
  for (const InterfaceRecord &Entry : Handle->Interfaces) {
    if (Entry.InUse) {
      return;
    }
  }
  *Handle = {};
}

BOOLEAN DxeCore::DevicePathInUse(const void *DevicePath, const HandleRecord *Except) const {
  const UINTN Size = DevicePathSize(DevicePath);
  for (const HandleRecord &Handle : Handles) {
    if (!Handle.InUse || &Handle == Except) {
      continue;
    }
    for (const InterfaceRecord &Entry : Handle.Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, gEfiDevicePathProtocolGuid) &&
          DevicePathSize(Entry.Interface) == Size && SameBytes(Entry.Interface, DevicePath, Size)) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

EFI_STATUS DxeCore::InstallPairs(EFI_HANDLE *Handle, const EFI_GUID *const *Protocols,
                                 void *const *Interfaces, UINTN Count) {
  if (Handle == nullptr || Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  BOOLEAN Created = FALSE;
  if (*Handle == nullptr) {
    Record = NewHandle();
    if (Record == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Created = TRUE;
  } else {
    Record = FindHandle(*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // All or none: every pair is checked before anything is installed.
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Free = 0;
  for (const InterfaceRecord &Entry : Record->Interfaces) {
    Free += !Entry.InUse;
  }
  if (Free < Count) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); ++Index) {
    if (Protocols[Index] == nullptr) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    for (UINTN Other = 0; Other < Index; ++Other) {
      if (SameGuid(*Protocols[Other], *Protocols[Index])) {
        Status = EFI_INVALID_PARAMETER;
      }
    }
    for (const InterfaceRecord &Entry : Record->Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, *Protocols[Index])) {
        Status = EFI_INVALID_PARAMETER;
      }
    }
    if (!EFI_ERROR(Status) && SameGuid(*Protocols[Index], gEfiDevicePathProtocolGuid)) {
      if (Interfaces[Index] == nullptr || DevicePathSize(Interfaces[Index]) == 0) {
        Status = EFI_INVALID_PARAMETER;
      } else if (DevicePathInUse(Interfaces[Index], Record)) {
        Status = EFI_ALREADY_STARTED;
      }
    }
  }
  if (EFI_ERROR(Status)) {
    if (Created) {
      *Record = {};
    }
    return Status;
  }

  const EFI_TPL Old = RaiseTplTo(TPL_NOTIFY);
  for (UINTN Index = 0; Index < Count; ++Index) {
    for (InterfaceRecord &Entry : Record->Interfaces) {
      if (!Entry.InUse) {
        Entry = {TRUE, *Protocols[Index], Interfaces[Index], NextSequence()};
        break;
      }
    }
    Notify(*Protocols[Index]);
  }
  *Handle = Record;
  RestoreTplTo(Old);
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::UninstallPairs(EFI_HANDLE Handle, const EFI_GUID *const *Protocols,
                                   void *const *Interfaces, UINTN Count) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found[kMaxInterfacesPerHandle] = {};
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Protocols[Index] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (InterfaceRecord &Entry : Record->Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, *Protocols[Index]) &&
          Entry.Interface == Interfaces[Index]) {
        Found[Index] = &Entry;
      }
    }
    if (Found[Index] == nullptr) {
      // All or none: nothing has been removed yet.
      return EFI_NOT_FOUND;
    }
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    *Found[Index] = {};
  }
  ReleaseHandleIfEmpty(Record);
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::Lookup(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    *Interface = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  for (const InterfaceRecord &Entry : Record->Interfaces) {
    if (Entry.InUse && SameGuid(Entry.Protocol, *Protocol)) {
      *Interface = Entry.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS DxeCore::Locate(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  RegistrationRecord *Cursor = nullptr;
  if (Registration != nullptr) {
    for (RegistrationRecord &Entry : Notifications) {
      if (&Entry == Registration && Entry.InUse) {
        Cursor = &Entry;
      }
    }
    if (Cursor == nullptr || !SameGuid(Cursor->Protocol, *Protocol)) {
      return EFI_NOT_FOUND;
    }
  }
  // The earliest installed instance (after the cursor, with a registration).
  const InterfaceRecord *Best = nullptr;
  const UINT64 After = Cursor == nullptr ? 0 : Cursor->Position;
  for (const HandleRecord &Handle : Handles) {
    if (!Handle.InUse) {
      continue;
    }
    for (const InterfaceRecord &Entry : Handle.Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, *Protocol) && Entry.Sequence > After &&
          (Best == nullptr || Entry.Sequence < Best->Sequence)) {
        Best = &Entry;
      }
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Cursor != nullptr) {
    Cursor->Position = Best->Sequence;
  }
  *Interface = Best->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface) {
  const EFI_GUID *Guid = &Protocol;
  return InstallPairs(Handle, &Guid, &Interface, 1);
}

EFI_STATUS DxeCore::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                      void *Interface) {
  const EFI_GUID *Guid = &Protocol;
  return UninstallPairs(Handle, &Guid, &Interface, 1);
}

UINTN DxeCore::InterfaceCount(EFI_HANDLE Handle) const {
  const HandleRecord *Record = FindHandle(Handle);
  UINTN Count = 0;
  if (Record != nullptr) {
    for (const InterfaceRecord &Entry : Record->Interfaces) {
      Count += Entry.InUse;
    }
  }
  return Count;
}

BOOLEAN DxeCore::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  return InstallSequence(Handle, Protocol) != 0;
}

UINT64 DxeCore::InstallSequence(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  const HandleRecord *Record = FindHandle(Handle);
  if (Record != nullptr) {
    for (const InterfaceRecord &Entry : Record->Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, Protocol)) {
        return Entry.Sequence;
      }
    }
  }
  return 0;
}

EFI_STATUS DxeCore::LocateHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                  UINTN *BufferSize, EFI_HANDLE *Buffer) const {
  if (BufferSize == nullptr || (SearchType == ByProtocol && Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (SearchType != ByProtocol && SearchType != AllHandles) {
    return SearchType == ByRegisterNotify ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  for (const HandleRecord &Handle : Handles) {
    if (Handle.InUse &&
        (SearchType == AllHandles || HasProtocol(const_cast<HandleRecord *>(&Handle), *Protocol))) {
      ++Count;
    }
  }
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Count * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index = 0;
  for (const HandleRecord &Handle : Handles) {
    if (Handle.InUse &&
        (SearchType == AllHandles || HasProtocol(const_cast<HandleRecord *>(&Handle), *Protocol))) {
      Buffer[Index++] = const_cast<HandleRecord *>(&Handle);
    }
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::LocateByDevicePath(const EFI_GUID *Protocol,
                                       EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = DevicePathSize(*DevicePath);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Compared without the end node: a handle's path matches when its nodes start the searched
  // path (node boundaries included).
  const UINT8 *Searched = reinterpret_cast<const UINT8 *>(*DevicePath);
  HandleRecord *Best = nullptr;
  UINTN BestLength = 0;
  for (HandleRecord &Handle : Handles) {
    void *Path = nullptr;
    if (!Handle.InUse || !HasProtocol(&Handle, *Protocol) ||
        Lookup(&Handle, &gEfiDevicePathProtocolGuid, &Path) != EFI_SUCCESS) {
      continue;
    }
    const UINTN Length = DevicePathSize(Path) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (Length + sizeof(EFI_DEVICE_PATH_PROTOCOL) > Size || !SameBytes(Path, Searched, Length) ||
        (Best != nullptr && Length <= BestLength)) {
      continue;
    }
    // The match must end at a node boundary of the searched path.
    UINTN Offset = 0;
    while (Offset < Length) {
      Offset += static_cast<UINT16>(Searched[Offset + 2] | (Searched[Offset + 3] << 8));
    }
    if (Offset == Length) {
      Best = &Handle;
      BestLength = Length;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Searched) + BestLength);
  return EFI_SUCCESS;
}

}  // namespace dxe
