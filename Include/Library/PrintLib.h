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
// when the image is compiled. The entry points take the program and the values' slots.
UINTN FormatProgramToBuffer(void *Buffer, UINTN BufferSize, OutputEncoding Encoding,
                            const UINT8 *Program, const UINT64 *Slots);
UINTN FormatUtf16Program(CHAR16 *Buffer, UINTN BufferSize, const UINT8 *Program,
                         const UINT64 *Slots);
// The buffer checks, for a call that does not format: a violated one asserts; 0 in any case.
UINTN RefuseProgramBuffer(const void *Buffer, UINTN BufferSize, OutputEncoding Encoding);

template <keru::format::FormatText Format, typename... Values>
inline UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, Values... Arguments) {
  const UINT64 Slots[] = {keru::format::Slot(Arguments)..., 0};
  return FormatProgramToBuffer(Buffer, BufferSize, OutputEncoding::Ascii,
                               keru::format::kProgram<Format>.Code, Slots);
}

template <keru::format::FormatText Format, typename... Values>
inline UINTN FormatUtf16(CHAR16 *Buffer, UINTN BufferSize, Values... Arguments) {
  const UINT64 Slots[] = {keru::format::Slot(Arguments)..., 0};
  return FormatUtf16Program(Buffer, BufferSize, keru::format::kProgram<Format>.Code, Slots);
}
