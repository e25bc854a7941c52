// Levelled debug messages and assertion reports on the debug console.
#include <Keru/Processor.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

// Module data, not constant: written once by the probe at entry. Zero at load, with no
// initialiser to run (constinit).
constinit BOOLEAN DebugPortPresent = FALSE;

void DebugPortProbe() {
  DebugPortPresent = PortRead8(DebugIoPort) == DebugPortSignature;
}

void EFIAPI DebugMessage(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  // Both tests come before any formatting: a masked or undeliverable message costs nothing more.
  if ((ErrorLevel & EnabledDebugLevels) == 0) {
    return;
  }
  if (!DebugPortPresent) {
    return;
  }
  CHAR8 Buffer[DebugMessageBufferSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatAsciiList(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  PortWriteString8(DebugIoPort, Length, reinterpret_cast<const UINT8 *>(Buffer));
}

void DebugMessageSlots(const UINT8 *Program, const UINT64 *Slots) {
  if (!DebugPortPresent) {
    return;
  }
  CHAR8 Buffer[DebugMessageBufferSize];
  const UINTN Length =
      FormatProgramToBuffer(Buffer, sizeof(Buffer), OutputEncoding::Ascii, Program, Slots);
  PortWriteString8(DebugIoPort, Length, reinterpret_cast<const UINT8 *>(Buffer));
}

void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  // Formatted even without a console, so that a debugger finds the line in the buffer.
  CHAR8 Buffer[DebugMessageBufferSize];
  UINTN Length = FormatAscii<"ASSERT %a(%Lu): %a\n">(Buffer, sizeof(Buffer), FileName, LineNumber,
                                                     Description);
  if (DebugPortPresent) {
    PortWriteString8(DebugIoPort, Length, reinterpret_cast<const UINT8 *>(Buffer));
  }
  DeadLoop();
}

void EfiErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber, EFI_STATUS Status) {
  if (DebugMessagesEnabled()) {
    DebugMessage<"\nASSERT_EFI_ERROR (Status = %r)\n">(DebugLevelError, Status);
  }
  AssertionFailed(FileName, LineNumber, "!EFI_ERROR (Status)");
}

void ReturnErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber, RETURN_STATUS Status) {
  if (DebugMessagesEnabled()) {
    DebugMessage<"\nASSERT_RETURN_ERROR (Status = %r)\n">(DebugLevelError, Status);
  }
  AssertionFailed(FileName, LineNumber, "!RETURN_ERROR (PcdStatus)");
}

void DeadLoop() {
  // A debugger releases the loop by writing a nonzero value into Index.
  volatile UINT64 Index = 0;
  while (Index == 0) {
    SpinWait(&Index);
  }
}
