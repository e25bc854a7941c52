// The texts behind %g, %t and %r: a GUID's 36 characters, the time's nested format and the
// status names.
#pragma once

#include <Uefi/BaseTypes.h>

#include "FormatNumber.h"

// Private to the formatter (PrintLibInternal.cpp, FormatProgram.cpp): internal linkage, so
// that each step compiles into the routines that use it.
namespace {

// The %r names one after another, each ended by its zero byte: index 0 is success, 1 to 5
// the warnings, 6 to 38 errors 1 to 33.
constexpr CHAR8 StatusNames[] =
    "Success\0"                   // 0
    "Warning Unknown Glyph\0"     // warning 1
    "Warning Delete Failure\0"    // warning 2
    "Warning Write Failure\0"     // warning 3
    "Warning Buffer Too Small\0"  // warning 4
    "Warning Stale Data\0"        // warning 5
    "Load Error\0"                // error 1
    "Invalid Parameter\0"         // error 2
    "Unsupported\0"               // error 3
    "Bad Buffer Size\0"           // error 4
    "Buffer Too Small\0"          // error 5
    "Not Ready\0"                 // error 6
    "Device Error\0"              // error 7
    "Write Protected\0"           // error 8
    "Out of Resources\0"          // error 9
    "Volume Corrupt\0"            // error 10
    "Volume Full\0"               // error 11
    "No Media\0"                  // error 12
    "Media changed\0"             // error 13
    "Not Found\0"                 // error 14
    "Access Denied\0"             // error 15
    "No Response\0"               // error 16
    "No mapping\0"                // error 17
    "Time out\0"                  // error 18
    "Not started\0"               // error 19
    "Already started\0"           // error 20
    "Aborted\0"                   // error 21
    "ICMP Error\0"                // error 22
    "TFTP Error\0"                // error 23
    "Protocol Error\0"            // error 24
    "Incompatible Version\0"      // error 25
    "Security Violation\0"        // error 26
    "CRC Error\0"                 // error 27
    "End of Media\0"              // error 28
    "Reserved (29)\0"             // error 29
    "Reserved (30)\0"             // error 30
    "End of File\0"               // error 31
    "Invalid Language\0"          // error 32
    "Compromised Data";           // error 33

constexpr UINTN kWarningCount = 5;
constexpr UINTN kLastNamedError = 33;
constexpr UINTN kStatusNameCount = 1 + kWarningCount + kLastNamedError;

// Where each name starts in StatusNames. Offsets, not pointers: the table needs no
// relocations, and a name is found without walking the names before it.
struct StatusNameOffsets {
  UINT16 Offset[kStatusNameCount];
};

consteval UINTN CountTerminators(const CHAR8 *Text, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Count += Text[Index] == 0 ? 1 : 0;
  }
  return Count;
}
static_assert(CountTerminators(StatusNames, sizeof(StatusNames)) == kStatusNameCount);
static_assert(sizeof(StatusNames) <= 0xFFFF);

consteval StatusNameOffsets FindStatusNames() {
  StatusNameOffsets Table{};
  UINTN Index = 0;
  for (UINTN At = 0; Index < kStatusNameCount; ++At) {
    if (At == 0 || StatusNames[At - 1] == 0) {
      Table.Offset[Index++] = static_cast<UINT16>(At);
    }
  }
  return Table;
}

constexpr StatusNameOffsets StatusNameTable = FindStatusNames();

// The 36 characters of a GUID and a terminator: Data1, Data2 and Data3 as 8, 4 and 4
// upper-case hexadecimal digits, then the eight bytes of Data4 in memory order, in groups of
// 4, 4, 4, 4 and 12 digits between dashes. Nibble n of kGuidPrintOrder is the offset of the
// n-th byte printed (the first three fields are little-endian); kGuidDashes marks the bytes
// that a dash precedes.
constexpr UINT64 kGuidPrintOrder = 0xFEDCBA9867450123;
constexpr UINT32 kGuidDashes = (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10);

void FormatGuid(CHAR8 *Text, const UINT8 *Guid) {
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (((kGuidDashes >> Index) & 1) != 0) {
      *Text++ = '-';
    }
    const UINT8 Byte = Guid[(kGuidPrintOrder >> (4 * Index)) & 0xF];
    *Text++ = kDigits[Byte >> 4];
    *Text++ = kDigits[Byte & 0xF];
  }
  *Text = 0;
}

// The nested format of %t and the slots it reads: month, day, year, hour and minute.
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
void TimeSlots(const EFI_TIME &Time, UINT64 *Slots) {
  Slots[0] = Time.Month;
  Slots[1] = Time.Day;
  Slots[2] = Time.Year;
  Slots[3] = Time.Hour;
  Slots[4] = Time.Minute;
}

// The name of Status, or null for a value without one (printed as %08X instead).
const CHAR8 *StatusName(EFI_STATUS Status) {
  UINT64 Index = Status;
  if ((Status & kMaxBit) != 0) {
    const UINT64 Error = Status & ~kMaxBit;
    Index = Error >= 1 && Error <= kLastNamedError ? Error + kWarningCount : kStatusNameCount;
  } else if (Status > kWarningCount) {
    Index = kStatusNameCount;
  }
  return Index < kStatusNameCount ? &StatusNames[StatusNameTable.Offset[Index]] : nullptr;
}

}  // namespace
