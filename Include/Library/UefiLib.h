// UEFI conveniences of a DXE driver: the device path utilities it requires, and reading a
// whole variable into pool memory.
#pragma once

#include <Protocol/DevicePathUtilities.h>
#include <Uefi/SystemTable.h>

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;

// Locates the device path utilities protocol; the driver stops at a check when it is missing.
EFI_STATUS EFIAPI DevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Reads variable Name of VendorGuid into a pool buffer of the right size. On success *Value
// holds the data (the caller frees it with PoolFree) and *Size its size; on an error nothing
// stays allocated and *Size is unchanged (*Value is null when the error came after the size
// query).
EFI_STATUS VariableReadAllocated(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Value,
                                 UINTN *Size);
