// The DXE double's system table, boot services, protocol database, events and images.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

// Emulates the UEFI boot-services environment in fixed tables, so that driver code can run against
// it and have its effects inspected. Calls through the boot services table land in free functions,
// which reach the active core through Core() and forward to DxeCore methods. Installing a protocol
// stamps it with a sequence number, marks the events registered for it and runs their callbacks
// once the task level drops. Handles, events and registration tokens are addresses of slots in the
// core's own arrays. Planned failures and call counts are kept per service in one place,
// TakeFailure.
DxeCore *DxeCore::ActiveCore = nullptr;

// ---------------------------------------------------------------------------------------------
// Byte helpers

void CopyBytes(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (UINTN Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  }
}

void ZeroBytes(void *Buffer, UINTN Length) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    Bytes[Index] = 0;
  }
}

// A Length of 0 compares equal, so callers that derive the length must rule out 0 themselves where
// it means malformed data.
BOOLEAN SameBytes(const void *First, const void *Second, UINTN Length) {
  const auto *A = static_cast<const UINT8 *>(First);
  const auto *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return SameBytes(&First, &Second, sizeof(EFI_GUID));
}

// Counts 16-bit units without the terminator, so a surrogate pair counts as 2. Text must be
// non-null and terminated.
UINTN Utf16Length(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINTN AsciiTextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

// Walks the nodes up to the end-of-entire-path node and returns the total size with that node
// included, or 0 if the path is malformed or does not end within Limit. A 12-byte node followed by
// the 4-byte end node gives 16. An end-of-instance node does not stop the walk, so a
// multi-instance path is measured whole.
UINTN DevicePathSize(const void *DevicePath, UINTN Limit) {
  const auto *Bytes = static_cast<const UINT8 *>(DevicePath);
  UINTN Offset = 0;
  for (;;) {
    // Offset never passes Limit, because each node length is checked against the remainder before
    // it is added. The unsigned subtraction therefore cannot wrap.
    if (Limit - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    // The length is little-endian and may be unaligned, so it is put together from bytes: 0x0C,
    // 0x00 gives 12.
    const UINT16 Length = static_cast<UINT16>(Bytes[Offset + 2] | (Bytes[Offset + 3] << 8));
    // A length below the 4-byte header is refused; a length of 0 would otherwise keep the loop on
    // the same node forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    const BOOLEAN End = Bytes[Offset] == END_DEVICE_PATH_TYPE &&
                        Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Offset += Length;
    if (End) {
      return Offset;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Service functions of the boot services table

namespace {

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  return Core().RaiseTplTo(NewTpl);
}

void EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Core().RestoreTplTo(OldTpl);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  // This check comes before TakeFailure, so a call with a null Buffer is neither counted nor uses
  // up a planned failure.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Injected;
  // Written out by hand because an injected failure must also null the caller's pointer.
  if (Core().TakeFailure(Service::AllocatePool, &Injected)) {
    *Buffer = nullptr;
    return Injected;
  }
  // The pool type is only validated; it has no influence on where the memory comes from. A refused
  // type leaves *Buffer as it was.
  if (PoolType >= EfiMaxMemoryType || PoolType == EfiConventionalMemory ||
      PoolType == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = Core().AllocateForCaller(Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void *Buffer) {
  DXE_INJECT(FreePool);
  // The buffer is released under the Client owner, and a refusal by the pool is reported to the
  // caller as an invalid parameter.
  return Core().Pool().Free(Buffer, PoolOwner::Client) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              void *NotifyContext, EFI_EVENT *Event) {
  DXE_INJECT(CreateEvent);
  return Core().CreateEventRecord(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  DXE_INJECT(SignalEvent);
  return Core().Signal(Event);
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  DXE_INJECT(CloseEvent);
  return Core().Close(Event);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, void *Interface) {
  DXE_INJECT(InstallProtocolInterface);
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // A single pair is passed as arrays of length one by taking the addresses of the parameters.
  // InstallPairs does the null checks on Handle and Protocol.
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

// Reads protocol and interface arguments in twos until a null protocol, which has no interface
// after it. A caller that leaves out the null terminator makes this read past its arguments.
void CollectPairs(VA_LIST Args, PairList &Pairs) {
  Pairs.Count = 0;
  Pairs.TooMany = FALSE;
  for (const EFI_GUID *Protocol = VA_ARG(Args, const EFI_GUID *); Protocol != nullptr;
       Protocol = VA_ARG(Args, const EFI_GUID *)) {
    // The interface is read before the capacity check so that surplus pairs are still consumed
    // whole and the next read lands on a protocol again.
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
  // The same status that InstallPairs gives when a handle lacks free slots. An empty list passes
  // this check and is refused there because Count is 0.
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
  // No handle can hold this many interfaces, so at least one pair cannot be installed; the answer
  // matches the one for a missing pair below. The check also keeps Count within the Found array of
  // UninstallPairs.
  if (Pairs.TooMany) {
    return EFI_INVALID_PARAMETER;
  }
  // A pair that is not installed refuses the whole call.
  const EFI_STATUS Status =
      Core().UninstallPairs(Handle, Pairs.Protocols, Pairs.Interfaces, Pairs.Count);
  return Status == EFI_NOT_FOUND ? EFI_INVALID_PARAMETER : Status;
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

// ---------------------------------------------------------------------------------------------
// Construction

DxeCore::DxeCore(void *HeapBase, UINTN HeapSize, VariableStore &Variables) : Store(Variables) {
  PreviousCore = ActiveCore;
  ActiveCore = this;
  Heap.Initialize(HeapBase, HeapSize);
  // A reset keeps only what the variable store holds in non-volatile storage.
  Store.DropVolatile();
  BuildTables();
  InstallPlatformProtocols();
}

// Package lists are released while ActiveCore still points at this core; only then does the outer
// core take over again.
DxeCore::~DxeCore() {
  for (PackageListRecord &List : Lists) {
    if (List.InUse) {
      ReleasePackages(List);
    }
  }
  ActiveCore = PreviousCore;
}

void DxeCore::BuildTables() {
  // Zeroing first leaves every service that is not assigned below as a null pointer, so a driver
  // that calls one fails at once. A new service needs an assignment here as well as its function.
  ZeroBytes(&Boot, sizeof(Boot));
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.Revision = 0x00020046;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.RaiseTPL = RaiseTpl;
  Boot.RestoreTPL = RestoreTpl;
  Boot.AllocatePool = AllocatePool;
  Boot.FreePool = FreePool;
  Boot.CreateEvent = CreateEvent;
  Boot.SignalEvent = SignalEvent;
  Boot.CloseEvent = CloseEvent;
  Boot.InstallProtocolInterface = InstallProtocolInterface;
  Boot.UninstallProtocolInterface = UninstallProtocolInterface;
  Boot.HandleProtocol = HandleProtocol;
  Boot.RegisterProtocolNotify = RegisterProtocolNotify;
  Boot.LocateProtocol = LocateProtocol;
  Boot.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Boot.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;

  ZeroBytes(&Runtime, sizeof(Runtime));
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = 0x00020046;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  FillRuntimeServices(Runtime);

  ZeroBytes(&System, sizeof(System));
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = 0x00020046;
  System.Hdr.HeaderSize = sizeof(System);
  System.FirmwareVendor = u"KERU DXE double";
  // The system table points into this object, so neither it nor the two service tables may be used
  // after the core is destroyed.
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;

  FillHiiDatabase(Database);
  FillHiiString(Strings);
  FillHiiConfigRouting(Routing);
  FillPcd(Pcd);
  // The initializer is positional: the functions must stay in the member order of the protocol
  // structure.
  DevicePathUtilities = {UtilGetDevicePathSize, UtilDuplicate,      UtilAppendPath,
                         UtilAppendNode,        UtilAppendInstance, UtilNextInstance,
                         UtilIsMultiInstance,   UtilCreateNode};
}

void DxeCore::InstallPlatformProtocols() {
  struct {
    const EFI_GUID *Protocol;
    void *Interface;
  } const Platform[] = {
      {&gEfiHiiDatabaseProtocolGuid, &Database},
      {&gEfiHiiStringProtocolGuid, &Strings},
      {&gEfiHiiConfigRoutingProtocolGuid, &Routing},
      {&gEfiDevicePathUtilitiesProtocolGuid, &DevicePathUtilities},
      {&gPcdProtocolGuid, &Pcd},
  };
  for (const auto &Entry : Platform) {
    // Reset for each entry, so each protocol gets a handle of its own. Each install also goes
    // through RaiseTplTo and so adds to the RaiseTpl call count.
    EFI_HANDLE Handle = nullptr;
    InstallPairs(&Handle, &Entry.Protocol, const_cast<void *const *>(&Entry.Interface), 1);
  }
}

// Removes the first instance of the protocol in handle slot order, whoever installed it, and
// returns FALSE if there is none. It lets a run proceed without one of the platform protocols.
BOOLEAN DxeCore::UninstallPlatformProtocol(const EFI_GUID &Protocol) {
  for (HandleRecord &Handle : Handles) {
    if (!Handle.InUse) {
      continue;
    }
    for (InterfaceRecord &Entry : Handle.Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, Protocol)) {
        const EFI_GUID *Guid = &Protocol;
        // The interface pointer passed here lies inside the entry being removed. That works
        // because UninstallPairs compares all pairs before it clears any entry. Returning at once
        // matters too, since the handle record may have been released.
        return UninstallPairs(&Handle, &Guid, &Entry.Interface, 1) == EFI_SUCCESS;
      }
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Failure injection

void DxeCore::FailService(Service Which, EFI_STATUS Status, UINT32 Skip, UINT32 Times) {
  Failures[static_cast<UINT32>(Which)] = {Skip, Times, Status};
}

// Drops the plans only; the call counts go on from where they were.
void DxeCore::ClearFailures() {
  for (FailurePlan &Plan : Failures) {
    Plan = {};
  }
}

// Counts the call, then decides whether it must fail. *Status is written only when the result is
// TRUE, so callers must not read it otherwise.
BOOLEAN DxeCore::TakeFailure(Service Which, EFI_STATUS *Status) {
  const UINT32 Index = static_cast<UINT32>(Which);
  ++CallCounts[Index];
  FailurePlan &Plan = Failures[Index];
  // Tested before Skip, so a spent or absent plan never touches the skip count.
  if (Plan.Times == 0) {
    return FALSE;
  }
  if (Plan.Skip > 0) {
    --Plan.Skip;
    return FALSE;
  }
  --Plan.Times;
  *Status = Plan.Status;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Task priority and events

EFI_TPL DxeCore::RaiseTplTo(EFI_TPL NewTpl) {
  EFI_STATUS Ignored;
  // RaiseTPL returns a level and has no way to report a status, so the call is counted and a
  // planned failure is used up without effect. Raises made by InstallPairs are counted here too.
  TakeFailure(Service::RaiseTpl, &Ignored);
  const EFI_TPL Old = Tpl;
  // Lowering through RaiseTPL is a caller error; the level stays.
  if (NewTpl >= Tpl && NewTpl <= TPL_HIGH_LEVEL) {
    Tpl = NewTpl;
  }
  return Old;
}

// A level above the current one is ignored. Pending notifications are dispatched in either case,
// which makes this the point where work held back by a raised level finally runs.
void DxeCore::RestoreTplTo(EFI_TPL OldTpl) {
  if (OldTpl <= Tpl) {
    Tpl = OldTpl;
  }
  DispatchPending();
}

EventRecord *DxeCore::FindEvent(EFI_EVENT Event) {
  return SlotAt(Events, Event);
}

EFI_STATUS DxeCore::CreateEventRecord(UINT32 Type, EFI_TPL NotifyTpl,
                                      EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                      EFI_EVENT *Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Notify-signal and notify-wait exclude each other. An event with either one needs a callback
  // and a level strictly between TPL_APPLICATION (4) and TPL_HIGH_LEVEL (31), so 5 to 30 are
  // accepted.
  const BOOLEAN Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if ((Type & EVT_NOTIFY_SIGNAL) != 0 && (Type & EVT_NOTIFY_WAIT) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies &&
      (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  EventRecord *Record = ClaimSlot(Events);
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Type = Type;
  Record->NotifyTpl = NotifyTpl;
  Record->NotifyFunction = NotifyFunction;
  Record->NotifyContext = NotifyContext;
  *Event = Record;
  return EFI_SUCCESS;
}

// Queues the event and tries to run it at once. If its level is not above the current one, it
// stays pending until the level is lowered, and the caller still gets success.
EFI_STATUS DxeCore::Signal(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An event that is already pending is not queued again and keeps its place in the order, so two
  // signals before dispatch give one callback. Events without EVT_NOTIFY_SIGNAL are accepted but
  // nothing is queued for them.
  if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0 && !Record->Signaled) {
    Record->Signaled = TRUE;
    Record->SignalOrder = ++SignalCounter;
  }
  DispatchPending();
  return EFI_SUCCESS;
}

// Clearing the record also cancels a notification that is still pending. The registrations have to
// go first, since they hold a pointer to this slot, which a later event may reuse.
EFI_STATUS DxeCore::Close(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Closing ends the registrations that signal this event.
  for (RegistrationRecord &Registration : Notifications) {
    if (Registration.InUse && Registration.Event == Record) {
      Registration = {};
    }
  }
  *Record = {};
  return EFI_SUCCESS;
}

void DxeCore::DispatchPending() {
  // Notifications run one at a time, highest level first, in signal order within a level,
  // whenever the current level is below theirs.
  if (Dispatching) {
    return;
  }
  Dispatching = TRUE;
  // The whole table is searched again after each callback, because a callback may signal, create
  // or close events.
  for (;;) {
    EventRecord *Next = nullptr;
    for (EventRecord &Record : Events) {
      if (Record.InUse && Record.Signaled && Record.NotifyTpl > Tpl &&
          (Next == nullptr || Record.NotifyTpl > Next->NotifyTpl ||
           (Record.NotifyTpl == Next->NotifyTpl && Record.SignalOrder < Next->SignalOrder))) {
        Next = &Record;
      }
    }
    if (Next == nullptr) {
      break;
    }
    // Cleared before the callback runs, so an event signaled again from its own callback is queued
    // for another round rather than lost.
    Next->Signaled = FALSE;
    ++Next->Notifications;
    const EFI_TPL Saved = Tpl;
    Tpl = Next->NotifyTpl;
    // Lifting the guard during the callback lets it be preempted: with Tpl at the callback's
    // level, a nested signal runs a higher event immediately, while events of the same or a lower
    // level wait for the outer loop.
    Dispatching = FALSE;
    Next->NotifyFunction(Next, Next->NotifyContext);
    Dispatching = TRUE;
    // The saved level is put back even if the callback changed it. Next is not used after the
    // callback, which may have closed its own event.
    Tpl = Saved;
  }
  Dispatching = FALSE;
}

UINTN DxeCore::OpenEvents() const {
  UINTN Count = 0;
  for (const EventRecord &Record : Events) {
    Count += Record.InUse;
  }
  return Count;
}

UINTN DxeCore::Registrations() const {
  UINTN Count = 0;
  for (const RegistrationRecord &Record : Notifications) {
    Count += Record.InUse;
  }
  return Count;
}

// Links a protocol to an event and hands back the address of the registration slot as the token
// for Locate. The registration lasts until the event is closed.
EFI_STATUS DxeCore::Register(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration) {
  if (Protocol == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (RegistrationRecord &Entry : Notifications) {
    if (!Entry.InUse) {
      // The cursor starts before the first instance: instances installed before the
      // registration are returned too, which lets a driver signal its event once at start.
      Entry = {TRUE, *Protocol, Record, 0};
      *Registration = &Entry;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Only marks the events as signaled; the callbacks run when InstallPairs restores the level. An
// event that is already pending keeps its earlier order.
void DxeCore::Notify(const EFI_GUID &Protocol) {
  for (RegistrationRecord &Entry : Notifications) {
    if (Entry.InUse && SameGuid(Entry.Protocol, Protocol) && Entry.Event->InUse &&
        !Entry.Event->Signaled) {
      Entry.Event->Signaled = TRUE;
      Entry.Event->SignalOrder = ++SignalCounter;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Protocol database

HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) {
  return SlotAt(Handles, Handle);
}

const HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) const {
  return const_cast<DxeCore *>(this)->FindHandle(Handle);
}

HandleRecord *DxeCore::NewHandle() {
  return ClaimSlot(Handles);
}

// A handle exists only as long as it holds an interface. Once the last is removed, the slot is
// free and the old handle value may come to name a new handle.
void DxeCore::ReleaseHandleIfEmpty(HandleRecord *Handle) {
  for (const InterfaceRecord &Entry : Handle->Interfaces) {
    if (Entry.InUse) {
      return;
    }
  }
  *Handle = {};
}

// Compares whole paths byte by byte, not pointers, so an equal copy at another address counts as
// in use. The caller must have checked that DevicePath is well formed, because a size of 0 would
// match any malformed path. Except leaves out the handle being installed on.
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

// Adds Count interfaces to an existing handle, or to a new one if *Handle is null. On failure
// nothing is installed, *Handle is unchanged and a slot claimed for the new handle is given back.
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
  // Counted up front, so the install loop below is certain to find a slot for each pair: 3 pairs
  // with 2 free slots are refused as a whole.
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
    // A handle holds one interface per protocol, so a GUID may neither repeat within the call nor
    // already be on the handle.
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
    // A device path must be well formed and unique across handles. The size is tested first
    // because DevicePathInUse relies on it being non-zero.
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

  // Holds callbacks back until all pairs are in place, so a callback never sees a half-filled
  // handle. A caller already above TPL_NOTIFY keeps its level, since RaiseTplTo does not lower it.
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

// Resolves all pairs to entries first and clears them afterwards. Count must not exceed
// kMaxInterfacesPerHandle, the size of Found. No event is signaled for a removal.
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
      // The interface pointer must match as well as the GUID, so a caller cannot remove an
      // interface by naming the protocol alone.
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
      // The token is compared as an address against live slots and not dereferenced, so an ended
      // registration gives EFI_NOT_FOUND.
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
  // Without a registration the search starts at 0 and finds the oldest instance each time. With
  // one, it goes on from the last result: for instances 3, 7 and 9 and a position of 3, calls
  // return 7, then 9, then EFI_NOT_FOUND.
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
    // Moves the cursor only on success, so after EFI_NOT_FOUND a later install is still picked up
    // by the same registration.
    Cursor->Position = Best->Sequence;
  }
  *Interface = Best->Interface;
  return EFI_SUCCESS;
}

// Calls InstallPairs directly, so a failure planned for the protocol services does not affect it.
// The argument and uniqueness rules still apply.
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

// Relies on installed interfaces having a sequence number above 0, since InstallSequence uses 0
// for an absent one.
BOOLEAN DxeCore::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  return InstallSequence(Handle, Protocol) != 0;
}

// PCD writes draw from the same counter, so this value can be compared with PcdSetSequence to tell
// whether an install came before or after a write.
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

// ---------------------------------------------------------------------------------------------
// Images

EFI_HANDLE DxeCore::LoadImage() {
  for (LoadedImageRecord &Image : Images) {
    if (Image.InUse) {
      continue;
    }
    Image = {};
    Image.Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Image.Protocol.SystemTable = &System;
    Image.Protocol.ImageCodeType = EfiBootServicesCode;
    Image.Protocol.ImageDataType = EfiBootServicesData;
    EFI_HANDLE Handle = nullptr;
    // The protocol lives inside the image slot, so the interface must be uninstalled before the
    // slot is reused. InUse is set only after the install succeeds, which leaves the slot free on
    // failure.
    if (InstallProtocol(&Handle, gEfiLoadedImageProtocolGuid, &Image.Protocol) != EFI_SUCCESS) {
      return nullptr;
    }
    Image.InUse = TRUE;
    Image.Handle = Handle;
    return Handle;
  }
  return nullptr;
}

// The pointer leads into the image slot and is valid until the image is unloaded or fails to
// start.
EFI_LOADED_IMAGE_PROTOCOL *DxeCore::LoadedImage(EFI_HANDLE ImageHandle) {
  for (LoadedImageRecord &Image : Images) {
    if (Image.InUse && Image.Handle == ImageHandle) {
      return &Image.Protocol;
    }
  }
  return nullptr;
}

EFI_STATUS DxeCore::StartImage(EFI_HANDLE ImageHandle, EFI_IMAGE_ENTRY_POINT Entry) {
  EFI_LOADED_IMAGE_PROTOCOL *Protocol = LoadedImage(ImageHandle);
  if (Protocol == nullptr || Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Entry(ImageHandle, &System);
  // EFI_ERROR is false for warning codes, so an image that returns a warning stays loaded.
  if (EFI_ERROR(Status)) {
    // An image that failed to start is unloaded without its Unload handler.
    UninstallProtocol(ImageHandle, gEfiLoadedImageProtocolGuid, Protocol);
    for (LoadedImageRecord &Image : Images) {
      if (&Image.Protocol == Protocol) {
        Image = {};
      }
    }
  }
  return Status;
}

EFI_STATUS DxeCore::UnloadImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Protocol = LoadedImage(ImageHandle);
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // LoadImage leaves Unload null, so an image can be unloaded only if its code has set a handler.
  if (Protocol->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Protocol->Unload(ImageHandle);
  // An image whose handler refuses stays loaded, with its protocol still installed.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UninstallProtocol(ImageHandle, gEfiLoadedImageProtocolGuid, Protocol);
  for (LoadedImageRecord &Image : Images) {
    if (&Image.Protocol == Protocol) {
      Image = {};
    }
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// PCD

namespace {

// The PCD read has no status, so an injected failure is counted but changes nothing. An undefined
// token reads as 0, just like a token whose value is 0; PcdValue tells them apart.
UINT32 EFIAPI PcdGet32(UINTN TokenNumber) {
  EFI_STATUS Ignored;
  Core().TakeFailure(Service::PcdGet32, &Ignored);
  PcdRecord *Record = Core().FindPcd(TokenNumber);
  return Record == nullptr ? 0 : Record->Value;
}

EFI_STATUS EFIAPI PcdSet32(UINTN TokenNumber, UINT32 Value) {
  DXE_INJECT(PcdSet32);
  PcdRecord *Record = Core().FindPcd(TokenNumber);
  // Setting does not create a token; it must have been given to DefinePcd first.
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  Record->Value = Value;
  // The count goes up even when the value stays the same, and the sequence number records the
  // latest write only.
  ++Record->SetCount;
  Record->Sequence = Core().NextSequence();
  return EFI_SUCCESS;
}

}  // namespace

void FillPcd(PCD_PROTOCOL &Pcd) {
  ZeroBytes(&Pcd, sizeof(Pcd));
  Pcd.Get32 = PcdGet32;
  Pcd.Set32 = PcdSet32;
}

PcdRecord *DxeCore::FindPcd(UINTN Token) {
  for (PcdRecord &Record : PcdTokens) {
    if (Record.InUse && Record.Token == Token) {
      return &Record;
    }
  }
  return nullptr;
}

// Sets up a token, or changes the value of an existing one without touching its set count and
// sequence, so the test's own setup does not look like a driver's write. Returns FALSE when the
// table is full.
BOOLEAN DxeCore::DefinePcd(UINTN Token, UINT32 Value) {
  if (PcdRecord *Existing = FindPcd(Token)) {
    Existing->Value = Value;
    return TRUE;
  }
  for (PcdRecord &Record : PcdTokens) {
    if (!Record.InUse) {
      Record = {TRUE, Token, Value, 0, 0};
      return TRUE;
    }
  }
  return FALSE;
}

// *Value is left unchanged when the token is not defined.
BOOLEAN DxeCore::PcdValue(UINTN Token, UINT32 *Value) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  if (Record == nullptr) {
    return FALSE;
  }
  *Value = Record->Value;
  return TRUE;
}

UINTN DxeCore::PcdSetCount(UINTN Token) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  return Record == nullptr ? 0 : Record->SetCount;
}

// 0 means that the token is undefined or has not been written through PcdSet32.
UINT64 DxeCore::PcdSetSequence(UINTN Token) const {
  const PcdRecord *Record = const_cast<DxeCore *>(this)->FindPcd(Token);
  return Record == nullptr ? 0 : Record->Sequence;
}

}  // namespace dxe
