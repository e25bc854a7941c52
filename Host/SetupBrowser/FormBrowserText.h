// Byte and text helpers of the setup browser's logic (freestanding: no standard library).
#pragma once

#include <Uefi/BaseTypes.h>

namespace browser::detail {

inline UINT16 Read16(const UINT8 *Bytes) {
  return (UINT16)(Bytes[0] | Bytes[1] << 8);
}
inline UINT32 Read24(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16;
}

// Starts at the highest byte and shifts down to the first, so the bytes 34 12 with Width 2 give
// 0x1234. Width 0 gives 0.
inline UINT64 ReadLittle(const UINT8 *Bytes, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

// The inverse of ReadLittle. Bits above Width bytes are dropped, so 0x1234 written with Width 1
// stores only 34.
inline void WriteLittle(UINT8 *Bytes, UINTN Width, UINT64 Value) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
}

inline void Copy(void *Destination, const void *Source, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    ((UINT8 *)Destination)[Index] = ((const UINT8 *)Source)[Index];
  }
}

inline bool Same(const void *First, const void *Second, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (((const UINT8 *)First)[Index] != ((const UINT8 *)Second)[Index]) {
      return false;
    }
  }
  return true;
}

// Stops at Limit characters, at a zero, or when only the terminator still fits, so Text needs no
// terminator within Limit. Size must be at least 1. Characters outside ASCII become '?'.
inline void Utf16ToAscii(const CHAR16 *Text, UINTN Limit, char *Out, UINTN Size) {
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Limit && Text[Index] != 0 && Used + 1 < Size; Index++) {
    Out[Used++] = Text[Index] < 0x80 ? (char)Text[Index] : '?';
  }
  Out[Used] = '\0';
}

// A short ASCII text into a buffer of Size bytes, cut to fit and always terminated.
struct AsciiText {
  char *Text;
  UINTN Size;
  UINTN Length = 0;
  AsciiText(char *Text, UINTN Size) : Text(Text), Size(Size) { Text[0] = '\0'; }
  void Put(char Character) {
    // One byte stays reserved for the terminator, so a buffer of 4 holds three characters and
    // later ones are dropped.
    if (Length + 1 < Size) {
      Text[Length++] = Character;
      Text[Length] = '\0';
    }
  }
  void Ascii(const char *Value) {
    for (; *Value != '\0'; Value++) {
      Put(*Value);
    }
  }
  void Decimal(UINT64 Value) {
    // The largest UINT64, 18446744073709551615, has exactly 20 digits.
    char Digits[20];
    UINTN Count = 0;
    // The body runs at least once so that 0 prints as "0". Digits come out lowest first, so 120 is
    // stored as 0, 2, 1 and the second loop emits it backwards.
    do {
      Digits[Count++] = (char)('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count > 0) {
      Put(Digits[--Count]);
    }
  }
};

}  // namespace browser::detail
