// The formatter's entry points: ASCII and UTF-16 output from an ASCII format.
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

// Wraps one engine, FormatToBuffer, for variadic and VA_LIST callers: each formatting function
// fixes the output encoding and returns the number of characters written, without the terminator.
UINTN EFIAPI FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = FormatToBuffer(Buffer, BufferSize, OutputEncoding::Ascii, Format, Marker);
  VA_END(Marker);
  return Count;
}

UINTN EFIAPI FormatAsciiList(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  return FormatToBuffer(Buffer, BufferSize, OutputEncoding::Ascii, Format, Marker);
}

UINTN EFIAPI FormatUtf16(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  const CHAR16 *StartOfBuffer = Buffer;
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  VA_LIST Marker;
  VA_START(Marker, Format);
  // BufferSize is in bytes but the engine counts characters: 9 bytes become 4 characters, three
  // for text and one for the terminator.
  UINTN Count = FormatToBuffer(Buffer, BufferSize / 2, OutputEncoding::Utf16, Format, Marker);
  VA_END(Marker);
  return Count;
}

void CheckUtf16Buffer(const CHAR16 *StartOfBuffer) {
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
}
