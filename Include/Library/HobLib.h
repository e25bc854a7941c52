// HOB list access for PEI modules. Nothing is cached: every lookup asks the PEI core for the
// start of the list and walks it.
#pragma once

#include <Pi/Hob.h>
#include <Uefi/BaseTypes.h>

void *FetchHobList();
void *FindHobOfType(UINT16 Type, const void *HobStart);
void *FindGuidHob(const EFI_GUID *Guid, const void *HobStart);
void *FindFirstGuidHob(const EFI_GUID *Guid);
// Creates a GUID extension HOB of 24 + DataLength bytes; returns its (uncleared) data area.
void *AddGuidHob(const EFI_GUID *Guid, UINTN DataLength);
