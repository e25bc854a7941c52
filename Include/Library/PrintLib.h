// The formatter: an ASCII format and 64-bit argument slots into ASCII or UTF-16 text.
// Output never exceeds the buffer and is always terminated; the result is the number of
// characters written, terminator excluded.
#pragma once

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
