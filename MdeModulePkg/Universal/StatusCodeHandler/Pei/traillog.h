// traillog: the memory status code log of PEI.
//
// At entry it creates the MemoryLog HOB and registers MemoryLogHandler with relayhub's
// EFI_PEI_RSC_HANDLER_PPI; from then on every report is appended to the 85-record ring in
// that HOB, which later phases receive with the HOB list.
#pragma once

#include <Guid/MemoryLog.h>
#include <Ppi/ReportStatusCodeHandler.h>

extern "C" EFI_STATUS EFIAPI TraillogEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices);

// Creates the MemoryLog HOB with an empty ring; the record slots are left as the HOB came.
void InitializeMemoryLog();

EFI_STATUS EFIAPI MemoryLogHandler(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
