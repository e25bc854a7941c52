// The DXE double's task priority levels and events, protocol notifications included.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  return Core().RaiseTplTo(NewTpl);
}

void EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Core().RestoreTplTo(OldTpl);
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

}  // namespace

void FillEventServices(EFI_BOOT_SERVICES &Boot) {
  Boot.RaiseTPL = RaiseTpl;
  Boot.RestoreTPL = RestoreTpl;
  Boot.CreateEvent = CreateEvent;
  Boot.SignalEvent = SignalEvent;
  Boot.CloseEvent = CloseEvent;
}

EFI_TPL DxeCore::RaiseTplTo(EFI_TPL NewTpl) {
  EFI_STATUS Ignored;
  TakeFailure(Service::RaiseTpl, &Ignored);
  const EFI_TPL Old = Tpl;
  // Lowering through RaiseTPL is a caller error; the level stays.
  if (NewTpl >= Tpl && NewTpl <= TPL_HIGH_LEVEL) {
    Tpl = NewTpl;
  }
  return Old;
}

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

EFI_STATUS DxeCore::Signal(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0 && !Record->Signaled) {
    Record->Signaled = TRUE;
    Record->SignalOrder = ++SignalCounter;
  }
  DispatchPending();
  return EFI_SUCCESS;
}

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
    Next->Signaled = FALSE;
    ++Next->Notifications;
    const EFI_TPL Saved = Tpl;
    Tpl = Next->NotifyTpl;
    Dispatching = FALSE;
    Next->NotifyFunction(Next, Next->NotifyContext);
    Dispatching = TRUE;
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

void DxeCore::Notify(const EFI_GUID &Protocol) {
  for (RegistrationRecord &Entry : Notifications) {
    if (Entry.InUse && SameGuid(Entry.Protocol, Protocol) && Entry.Event->InUse &&
        !Entry.Event->Signaled) {
      Entry.Event->Signaled = TRUE;
      Entry.Event->SignalOrder = ++SignalCounter;
    }
  }
}

}  // namespace dxe
