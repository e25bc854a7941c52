// The header that opens every firmware service table (UEFI system, boot and runtime
// services tables, the PI PEI services table).
#pragma once

#include <Uefi/BaseTypes.h>

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
