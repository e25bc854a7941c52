// String, unaligned access, GUID, bit and interrupt-flag primitives.
#pragma once

#include <Uefi/BaseTypes.h>

UINTN AsciiLength(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxChars);
UINTN AsciiStrSize(const CHAR8 *String);
INTN AsciiCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);

UINT16 LoadUnaligned16(const void *Buffer);
UINT32 LoadUnaligned32(const void *Buffer);
UINT64 LoadUnaligned64(const void *Buffer);
UINT64 StoreUnaligned64(void *Buffer, UINT64 Value);

EFI_GUID *GuidCopy(EFI_GUID *ToGuid, const EFI_GUID *FromGuid);
BOOLEAN GuidEqual(const EFI_GUID *FirstGuid, const EFI_GUID *SecondGuid);

UINT64 ShiftLeft64(UINT64 Value, UINTN Count);

// TRUE when interrupts were enabled; they are disabled afterwards.
BOOLEAN SuspendInterrupts();
// Enables interrupts when Enable is TRUE, else disables them; returns Enable.
BOOLEAN RestoreInterrupts(BOOLEAN Enable);
