// The file name, misspelling included, is fixed: the module prints it in its assertion lines.
// The MemoryLog ring: creation and the handler that appends one 12-byte record per report.
//
// The module keeps no pointer to the HOB; each report finds it again through the HOB list.
// A full ring is no error: the oldest record is overwritten and WrapCount counts the turns.
#include "traillog.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

void InitializeMemoryLog() {
  auto *PacketHeader = static_cast<MemoryLogPacketHeader *>(
      AddGuidHob(&MemoryLogGuid, sizeof(MemoryLogPacketHeader) + MemoryLogAreaSize));
  ASSERT_AT_LINE(40, PacketHeader != ((void *) 0));
  // Reached only when a debugger let the failed checks go: there is no log to set up.
  if (PacketHeader == nullptr) {
    return;
  }
  // WrapCount 0, NextRecord 0 and RecordCapacity in one store of the whole header.
  StoreUnaligned64(PacketHeader, static_cast<UINT64>(MemoryLogRecordCapacity) << 32);
}

EFI_STATUS EFIAPI MemoryLogHandler(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  // The record to write waits on the stack while the log is looked up: three stores and
  // three loads, where keeping it in callee-saved registers would cost nine instructions.
  const volatile MemoryLogRecord Report = {Type, Value, Instance};
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = static_cast<UINT8 *>(FindGuidHob(&MemoryLogGuid, FetchHobList()));
  ASSERT_AT_LINE(96, Hob.Raw != ((void *) 0));
  if (Hob.Raw == nullptr) {
    return EFI_SUCCESS;
  }

  auto *Log = reinterpret_cast<MemoryLogHob *>(Hob.Raw);
  MemoryLogPacketHeader &PacketHeader = Log->PacketHeader;
  const UINT16 Index = PacketHeader.NextRecord;
  PacketHeader.NextRecord = static_cast<UINT16>(Index + 1);

  MemoryLogRecord &Record = Log->LogRecord[Index];
  Record.Type = Report.Type;
  Record.Value = Report.Value;
  Record.Instance = Report.Instance;

  if (PacketHeader.NextRecord == PacketHeader.RecordCapacity) {
    PacketHeader.NextRecord = 0;
    PacketHeader.WrapCount = static_cast<UINT16>(PacketHeader.WrapCount + 1);
  }
  return EFI_SUCCESS;
}
