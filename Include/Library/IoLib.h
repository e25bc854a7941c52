// Port string I/O. Elements move in ascending address order with one repeated string
// instruction, or one at a time when StringIoUnrollRequired says the guest runs under SEV
// without SEV-ES (string I/O cannot be emulated for an encrypted guest there). The port sees
// the same elements either way.
#pragma once

#include <Uefi/BaseTypes.h>

UINT32 StringIoUnrollRequired();

void PortReadString8(UINTN Port, UINTN Count, UINT8 *Buffer);
void PortReadString16(UINTN Port, UINTN Count, UINT16 *Buffer);
void PortReadString32(UINTN Port, UINTN Count, UINT32 *Buffer);
void PortWriteString8(UINTN Port, UINTN Count, const UINT8 *Buffer);
void PortWriteString16(UINTN Port, UINTN Count, const UINT16 *Buffer);
void PortWriteString32(UINTN Port, UINTN Count, const UINT32 *Buffer);
