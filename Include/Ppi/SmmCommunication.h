// EFI_PEI_SMM_COMMUNICATION_PPI (UEFI PI, Volume 4) and the communication header:
// a message to the SMM handler registered for HeaderGuid, which runs before Communicate
// returns.
#pragma once

#include <Uefi/BaseTypes.h>

struct EFI_PEI_SMM_COMMUNICATION_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_SMM_COMMUNICATE)(const EFI_PEI_SMM_COMMUNICATION_PPI *This,
                                                    void *CommBuffer, UINTN *CommSize);

struct EFI_PEI_SMM_COMMUNICATION_PPI {
  EFI_PEI_SMM_COMMUNICATE Communicate;
};
static_assert(sizeof(EFI_PEI_SMM_COMMUNICATION_PPI) == 8);

// {AE933E1C-CC47-4E38-8F0E-E2F61D2605DF}
inline constexpr EFI_GUID EFI_PEI_SMM_COMMUNICATION_PPI_GUID = {
    0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}};

// The message header; the data (MessageLength bytes) would follow it.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24);
static_assert(__builtin_offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
