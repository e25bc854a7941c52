// relayhub: the PEI status code router.
//
// Publishes EFI_PEI_RSC_HANDLER_PPI (handlers register and unregister callbacks) and
// EFI_PEI_PROGRESS_CODE_PPI (the PEI core passes every ReportStatusCode call to it) and hands
// each report to every registered callback. The callbacks live in HandlerTable HOBs of 64
// slots, found again by walking the HOB list on every operation.
#pragma once

#include <Guid/HandlerTable.h>
#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/StatusCode.h>

extern "C" EFI_STATUS EFIAPI RelayhubEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices);

EFI_STATUS EFIAPI RouterRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI RouterUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI RouterDispatch(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);

// Adds an empty HandlerTable HOB; returns the address of its NumberOfEntries.
UINT64 *CreateHandlerTable();
