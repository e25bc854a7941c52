// The formatter: an ASCII format and 64-bit argument slots into ASCII or UTF-16 text.
// Output never exceeds the buffer and is always terminated; the result is the number of
// characters written, terminator excluded.
#pragma once

#include <Keru/FormatProgram.h>
#include <Uefi/BaseTypes.h>

// Longest accepted format, and largest BufferSize accepted for ASCII output.
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;

enum class OutputEncoding : UINT8 { Ascii, Utf16 };

// The engine. BufferSize counts characters, terminator included.
UINTN EFIAPI FormatToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                            const CHAR8 *Format, VA_LIST Marker);

// BufferSize in bytes (terminator included).
UINTN EFIAPI FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN EFIAPI FormatAsciiList(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker);
// BufferSize in bytes; the buffer must be 2-byte aligned. Returns UTF-16 characters written.
UINTN EFIAPI FormatUtf16(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// Compiled formats (Keru/FormatProgram.h): FormatAscii<"...">(Buffer, BufferSize, values...)
// writes what FormatAscii(Buffer, BufferSize, "...", values...) writes, from a format read
// when the image is compiled, whose length was checked then. The entry points take the
// program and the values' slots. RunFormatProgram formats into a buffer that passed the
// checks; RefuseProgramBuffer asserts what a buffer violates and returns 0.
UINTN RunFormatProgram(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                       const UINT8 *Program, const UINT64 *Slots);
UINTN RefuseProgramBuffer(const void *Buffer, UINTN BufferSize, OutputEncoding Encoding);
// The alignment check of UTF-16 output.
void CheckUtf16Buffer(const CHAR16 *StartOfBuffer);

// The buffer checks stand here, at the call, so that where the buffer is known (a message
// buffer on the stack) they hold at compile time and fold away.
inline UINTN FormatProgramToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                                   const UINT8 *Program, const UINT64 *Slots) {
  if (BufferSize == 0 || Buffer == nullptr ||
      (Encoding == OutputEncoding::Ascii &&
       BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)) {
    return RefuseProgramBuffer(Buffer, BufferSize, Encoding);
  }
  return RunFormatProgram(Buffer, BufferSize, Encoding, Program, Slots);
}

template <keru::format::FormatText Format, typename... Values>
inline UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, Values... Arguments) {
  const UINT64 Slots[] = {keru::format::Slot(Arguments)..., 0};
  return FormatProgramToBuffer(Buffer, BufferSize, OutputEncoding::Ascii,
                               keru::format::kProgram<Format>.Code, Slots);
}

template <keru::format::FormatText Format, typename... Values>
inline UINTN FormatUtf16(CHAR16 *Buffer, UINTN BufferSize, Values... Arguments) {
  CheckUtf16Buffer(Buffer);
  const UINT64 Slots[] = {keru::format::Slot(Arguments)..., 0};
  return FormatProgramToBuffer(Buffer, BufferSize / 2, OutputEncoding::Utf16,
                               keru::format::kProgram<Format>.Code, Slots);
}
