// The library start-up of a DXE driver: every library that keeps firmware pointers stores
// and checks them here, in a fixed order, before the driver's own start-up.
#pragma once

#include <Uefi/SystemTable.h>

// Boot services table, runtime services table, device path utilities, HII services.
void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
