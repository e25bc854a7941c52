// relayhub: the PEI status code router.
//
// No handler list in module data: the callbacks stand in HandlerTable HOBs, which the router
// finds by walking the HOB list each time, so they reach later phases with the list. There
// is no lock and no re-entry guard: a handler that reports re-enters RouterDispatch, and a
// handler may register or unregister during a dispatch (the walk re-reads NumberOfEntries
// before every slot, so a callback added at the end of the table being walked is called).
#include "relayhub.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

namespace {

constexpr EFI_PEI_RSC_HANDLER_PPI RouterPpi = {RouterRegister, RouterUnregister};
constexpr EFI_PEI_PPI_DESCRIPTOR RouterPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiRscHandlerPpiGuid,
    const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&RouterPpi)};

constexpr EFI_PEI_PROGRESS_CODE_PPI RouterProgressCodePpi = {RouterDispatch};
constexpr EFI_PEI_PPI_DESCRIPTOR RouterProgressCodePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&RouterProgressCodePpi)};

// FetchHobList and FindGuidHob built into one function that ends in the walk itself, shared
// by the three walks of the router: a report then makes one call to reach its first table.
[[gnu::flatten, gnu::noinline]] HandlerTableHob *FirstTable() {
  return static_cast<HandlerTableHob *>(FindGuidHob(&HandlerTableGuid, FetchHobList()));
}

// FindGuidHob built in, so that its check of HobStart folds away where the compiler can see
// that it holds: the address of a table read just before, plus its HobLength, is never null.
[[gnu::flatten]] HandlerTableHob *NextTable(HandlerTableHob *Table) {
  return static_cast<HandlerTableHob *>(FindGuidHob(
      &HandlerTableGuid, reinterpret_cast<UINT8 *>(Table) + Table->Hob.Header.HobLength));
}

// The four register arguments of a report, as RouterDispatch received them.
struct ReportArguments {
  const EFI_PEI_SERVICES **PeiServices;
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};

UINT64 CallbackAddress(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  return reinterpret_cast<UINT64>(Callback);
}

}  // namespace

UINT64 *CreateHandlerTable() {
  auto *NumberOfEntries =
      static_cast<UINT64 *>(AddGuidHob(&HandlerTableGuid, HandlerTableDataSize));
  ASSERT_AT_LINE(65, NumberOfEntries != ((void *) 0));
  // Reached only when a debugger let both failed checks go: there is no table to set up.
  if (NumberOfEntries == nullptr) {
    return nullptr;
  }
  *NumberOfEntries = 0;
  return NumberOfEntries;
}

EFI_STATUS EFIAPI RouterRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Address = CallbackAddress(Callback);

  // The first free place in HOB-list order: within a table, the slot after its used range
  // when there is room there, else its lowest emptied slot. Every table is still searched
  // for a duplicate after a candidate is found.
  HandlerTableHob *CandidateTable = nullptr;
  UINT64 CandidateSlot = 0;
  for (HandlerTableHob *Table = FirstTable(); Table != nullptr; Table = NextTable(Table)) {
    const UINT64 Used = Table->NumberOfEntries;
    if (CandidateTable == nullptr && Used < HandlerTableCapacity) {
      CandidateTable = Table;
      CandidateSlot = Used;
    }
    for (UINT64 Index = 0; Index < Used; ++Index) {
      if (Table->HandlerSlot[Index] == Address) {
        return EFI_ALREADY_STARTED;
      }
      if (CandidateTable == nullptr && Table->HandlerSlot[Index] == 0) {
        CandidateTable = Table;
        CandidateSlot = Index;
      }
    }
  }

  if (CandidateTable == nullptr) {
    UINT64 *NumberOfEntries = CreateHandlerTable();
    // Only after a debugger released the failed checks of the table creation.
    if (NumberOfEntries == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CandidateTable =
        reinterpret_cast<HandlerTableHob *>(reinterpret_cast<UINT8 *>(NumberOfEntries) -
                                            __builtin_offsetof(HandlerTableHob, NumberOfEntries));
    CandidateSlot = 0;
  }

  CandidateTable->HandlerSlot[CandidateSlot] = Address;
  if (CandidateTable->NumberOfEntries == CandidateSlot) {
    CandidateTable->NumberOfEntries = CandidateSlot + 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RouterUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Address = CallbackAddress(Callback);
  for (HandlerTableHob *Table = FirstTable(); Table != nullptr; Table = NextTable(Table)) {
    for (UINT64 Index = 0; Index < Table->NumberOfEntries; ++Index) {
      if (Table->HandlerSlot[Index] == Address) {
        Table->HandlerSlot[Index] = 0;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RouterDispatch(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  // The report stays in memory and each handler call loads it from there: kept in registers,
  // the six values would each take a callee-saved register across the calls, saved and
  // restored on every report. The values passed on are still exactly those received.
  const volatile ReportArguments Report = {PeiServices, Type, Value, Instance};
  const EFI_GUID *const volatile &ReportCallerId = CallerId;
  const EFI_STATUS_CODE_DATA *const volatile &ReportData = Data;
  // Tables in HOB-list order, slots in index order, walked as one loop whose increment is
  // shared by both branches; laid out so that a handler call falls through to the next slot
  // (a second table exists only past 64 handlers), it keeps the table and the index in the
  // only two callee-saved registers it saves, where nested loops take four. A handler may
  // register, unregister or report while it runs: NumberOfEntries and each slot are read
  // afresh before every slot.
  HandlerTableHob *Table = FirstTable();
  if (Table == nullptr) {
    return EFI_SUCCESS;
  }
  for (UINT64 Index = 0;; ++Index) {
    if (Index < Table->NumberOfEntries) {
      const UINT64 Slot = Table->HandlerSlot[Index];
      if (Slot != 0) {
        // The handler's status is not looked at: one failing handler must not keep the
        // report from the others.
        (void)reinterpret_cast<EFI_PEI_RSC_HANDLER_CALLBACK>(Slot)(Report.PeiServices, Report.Type,
                                                                   Report.Value, Report.Instance,
                                                                   ReportCallerId, ReportData);
      }
    } else {
      Table = NextTable(Table);
      if (Table == nullptr) [[likely]] {
        break;
      }
      // The loop's increment wraps this to 0, the first slot of the next table.
      Index = ~static_cast<UINT64>(0);
    }
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI RelayhubEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices) {
  DebugPortProbe();

  // The first table exists before anyone can register; it is found again by the walk.
  (void)CreateHandlerTable();

  EFI_STATUS Status = PublishPpis(&RouterPpiDescriptor);
  ASSERT_EFI_ERROR_AT_LINE(299, Status);

  // An earlier progress code PPI is replaced, not chained to: from now on every report
  // reaches the registered handlers and nothing else.
  const EFI_PEI_SERVICES **Services = FetchPeiServices();
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  void *OldPpi = nullptr;
  Status = (*Services)->LocatePpi(Services, &gEfiPeiStatusCodePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (!EFI_ERROR(Status)) {
    Status = (*Services)->ReInstallPpi(Services, OldDescriptor, &RouterProgressCodePpiDescriptor);
  } else {
    Status = PublishPpis(&RouterProgressCodePpiDescriptor);
  }
  ASSERT_EFI_ERROR_AT_LINE(318, Status);

  return EFI_SUCCESS;
}
