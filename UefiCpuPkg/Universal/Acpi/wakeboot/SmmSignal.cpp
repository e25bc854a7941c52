// Events for the platform's SMM code, sent as communication messages without data. Best
// effort: a platform without SMM has no communication PPI, and the resume goes on either way.
#include "S3Resume.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/SmmCommunication.h>

void SignalToSmm(const EFI_GUID *Guid) {
  DEBUG_MESSAGE(DebugLevelInfo, "Signal %g to SMM - Enter\n", Guid);

  // The caller's GUID may sit at any address: it is read as two unaligned halves.
  union {
    EFI_SMM_COMMUNICATE_HEADER Header;
    UINT64 Words[3];
  } CommBuffer;
  static_assert(sizeof(CommBuffer) == 24);
  CommBuffer.Words[0] = LoadUnaligned64(Guid);
  CommBuffer.Words[1] = LoadUnaligned64(reinterpret_cast<const UINT8 *>(Guid) + 8);
  CommBuffer.Header.MessageLength = 0;
  UINTN CommSize = sizeof(CommBuffer);

  EFI_PEI_SMM_COMMUNICATION_PPI *SmmCommunicationPpi = nullptr;
  EFI_STATUS Status =
      FindPpi(&EFI_PEI_SMM_COMMUNICATION_PPI_GUID, reinterpret_cast<void **>(&SmmCommunicationPpi));
  if (EFI_ERROR(Status)) {
    DEBUG_MESSAGE(DebugLevelError, "Locate Smm Communicate Ppi failed (%r)!\n", Status);
    return;
  }
  Status = SmmCommunicationPpi->Communicate(SmmCommunicationPpi, &CommBuffer, &CommSize);
  if (EFI_ERROR(Status)) {
    DEBUG_MESSAGE(DebugLevelError, "SmmCommunicationPpi->Communicate return failure (%r)!\n",
                  Status);
  }
  DEBUG_MESSAGE(DebugLevelInfo, "Signal %g to SMM - Exit (%r)\n", Guid, Status);
}
