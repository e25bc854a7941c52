// Serial narration, debug console markers, the check counter and the exit device.
#include "Machine/Console.h"

#include <Keru/Processor.h>

namespace keru::platform {
namespace {

constexpr UINT16 kSerialData = 0x3F8;
constexpr UINT16 kSerialLineStatus = 0x3FD;
constexpr UINT8 kTransmitHoldingEmpty = 0x20;
constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT8 kDebugConsoleSignature = 0xE9;
// isa-debug-exit: the emulator exits with (value << 1) | 1, so 0 gives 1 and 1 gives 3.
constexpr UINT16 kExitPort = 0xF4;
constexpr UINT32 kExitPassed = 0;
constexpr UINT32 kExitFailed = 1;

// Stays 0 until ConsoleInitialize runs, so debug console output before that is dropped.
constinit UINT8 mProbeValue = 0;
constinit UINTN mFailures = 0;
constinit const char *mScenarioName = "(none)";
constinit void (*mFailureReport)() = nullptr;

// Waits before each byte until the transmitter can take it, with no timeout. A newline goes out as
// CR LF, and the CR needs a wait of its own because it fills the same register.
void SerialWrite(const char *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\n') {
      while ((PortRead8(kSerialLineStatus) & kTransmitHoldingEmpty) == 0) {
      }
      PortWrite8(kSerialData, '\r');
    }
    while ((PortRead8(kSerialLineStatus) & kTransmitHoldingEmpty) == 0) {
    }
    PortWrite8(kSerialData, (UINT8)Text[Index]);
  }
}

void DebugConsoleWrite(const char *Text, UINTN Length) {
  if (!DebugConsolePresent()) {
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\n') {
      PortWrite8(kDebugConsolePort, '\r');
    }
    PortWrite8(kDebugConsolePort, (UINT8)Text[Index]);
  }
}

struct Sink {
  char *Buffer;
  UINTN Size;
  UINTN Length;
  // Counts characters that no longer fit without storing them, and keeps the last byte for the
  // terminator: with Size 8, indexes 0 to 6 are written. The test adds to Length because Size - 1
  // would wrap for a Size of 0.
  void Put(char Character) {
    if (Length + 1 < Size) {
      Buffer[Length] = Character;
    }
    Length++;
  }
};

// Collects the digits from the lowest up and prints them backwards. 24 places are enough for the
// 20 decimal digits of the largest UINT64, and the do loop yields one digit for 0.
void PutNumber(Sink &Out, UINT64 Value, unsigned Base, bool Upper, unsigned Width, char Pad,
               bool Negative) {
  char Digits[24];
  unsigned Count = 0;
  const char *Alphabet = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    Digits[Count++] = Alphabet[Value % Base];
    Value /= Base;
  } while (Value != 0);
  // The sign counts towards the width. Zeros go after it and blanks before it: -5 in width 4 gives
  // -005, or two blanks and -5.
  unsigned Total = Count + (Negative ? 1 : 0);
  if (Negative && Pad == '0') {
    Out.Put('-');
  }
  for (; Total < Width; Total++) {
    Out.Put(Pad);
  }
  if (Negative && Pad != '0') {
    Out.Put('-');
  }
  while (Count > 0) {
    Out.Put(Digits[--Count]);
  }
}

}  // namespace

// A printf subset: the flags - and 0, a width, l, and the conversions d, u, x, X, p, c, s and %.
// There is no precision, and - affects %s alone. An unknown conversion prints % and its character
// and takes no argument, so a later conversion would read the one meant for it.
UINTN FormatString(char *Buffer, UINTN Size, const char *Format, __builtin_va_list Arguments) {
  Sink Out{Buffer, Size, 0};
  for (const char *Cursor = Format; *Cursor != '\0'; Cursor++) {
    if (*Cursor != '%') {
      Out.Put(*Cursor);
      continue;
    }
    Cursor++;
    bool LeftAlign = false;
    char Pad = ' ';
    for (;; Cursor++) {
      if (*Cursor == '-') {
        LeftAlign = true;
      } else if (*Cursor == '0') {
        Pad = '0';
      } else {
        break;
      }
    }
    unsigned Width = 0;
    while (*Cursor >= '0' && *Cursor <= '9') {
      Width = Width * 10 + (unsigned)(*Cursor - '0');
      Cursor++;
    }
    unsigned LongCount = 0;
    while (*Cursor == 'l') {
      LongCount++;
      Cursor++;
    }
    switch (*Cursor) {
      case 'd': {
        INT64 Value =
            LongCount ? __builtin_va_arg(Arguments, INT64) : __builtin_va_arg(Arguments, INT32);
        // Negating the smallest INT64 directly would overflow, so 1 is added before and after: -5
        // gives -(-4) + 1 = 5.
        PutNumber(Out, Value < 0 ? (UINT64)(-(Value + 1)) + 1 : (UINT64)Value, 10, false, Width,
                  Pad, Value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Value =
            LongCount ? __builtin_va_arg(Arguments, UINT64) : __builtin_va_arg(Arguments, UINT32);
        PutNumber(Out, Value, *Cursor == 'u' ? 10 : 16, *Cursor == 'X', Width, Pad, false);
        break;
      }
      case 'p': {
        Out.Put('0');
        Out.Put('x');
        PutNumber(Out, (UINT64) __builtin_va_arg(Arguments, void *), 16, true, Width, Pad, false);
        break;
      }
      case 'c':
        Out.Put((char)__builtin_va_arg(Arguments, int));
        break;
      case 's': {
        const char *Text = __builtin_va_arg(Arguments, const char *);
        if (Text == nullptr) {
          Text = "(null)";
        }
        UINTN Length = 0;
        while (Text[Length] != '\0') {
          Length++;
        }
        if (!LeftAlign) {
          for (UINTN Index = Length; Index < Width; Index++) {
            Out.Put(' ');
          }
        }
        for (UINTN Index = 0; Index < Length; Index++) {
          Out.Put(Text[Index]);
        }
        if (LeftAlign) {
          for (UINTN Index = Length; Index < Width; Index++) {
            Out.Put(' ');
          }
        }
        break;
      }
      case '%':
        Out.Put('%');
        break;
      default:
        Out.Put('%');
        // The format ended after a %. Stepping back lets the loop's own increment land on the
        // terminator instead of past it.
        if (*Cursor == '\0') {
          Cursor--;
        } else {
          Out.Put(*Cursor);
        }
        break;
    }
  }
  if (Size > 0) {
    Buffer[Out.Length < Size ? Out.Length : Size - 1] = '\0';
  }
  // The number of characters stored, not the number wanted as with snprintf, so callers can use it
  // as a length or as an offset into Buffer.
  return Out.Length < Size ? Out.Length : (Size > 0 ? Size - 1 : 0);
}

UINTN FormatInto(char *Buffer, UINTN Size, const char *Format, ...) {
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  UINTN Length = FormatString(Buffer, Size, Format, Arguments);
  __builtin_va_end(Arguments);
  return Length;
}

// The first three fields are little-endian in memory: bytes 78 56 34 12 print as 12345678. The
// last eight print in memory order. 32 digits, 4 dashes and the terminator fill the 37 bytes of
// GuidText.
GuidText FormatGuid(const void *Guid) {
  const UINT8 *Bytes = (const UINT8 *)Guid;
  UINT32 Data1 =
      (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
  UINT32 Data2 = (UINT32)Bytes[4] | (UINT32)Bytes[5] << 8;
  UINT32 Data3 = (UINT32)Bytes[6] | (UINT32)Bytes[7] << 8;
  GuidText Result;
  FormatInto(Result.Text, sizeof(Result.Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
             Data1, Data2, Data3, Bytes[8], Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13],
             Bytes[14], Bytes[15]);
  return Result;
}

void ConsoleInitialize() {
  mProbeValue = PortRead8(kDebugConsolePort);
}

UINT8 DebugConsoleProbeValue() {
  return mProbeValue;
}

bool DebugConsolePresent() {
  return mProbeValue == kDebugConsoleSignature;
}

void Log(const char *Format, ...) {
  char Buffer[512];
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  UINTN Length = FormatString(Buffer, sizeof(Buffer), Format, Arguments);
  __builtin_va_end(Arguments);
  SerialWrite(Buffer, Length);
}

void Marker(const char *Format, ...) {
  char Buffer[256];
  UINTN Length = FormatInto(Buffer, sizeof(Buffer), "[keru-core] ");
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  Length += FormatString(Buffer + Length, sizeof(Buffer) - Length, Format, Arguments);
  __builtin_va_end(Arguments);
  // The newline overwrites the terminator, which DebugConsoleWrite does not need because it goes
  // by Length. A text that has filled the buffer gets no newline.
  if (Length + 1 < sizeof(Buffer)) {
    Buffer[Length++] = '\n';
  }
  DebugConsoleWrite(Buffer, Length);
}

void LogAndConsole(const char *Format, ...) {
  char Buffer[512];
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  UINTN Length = FormatString(Buffer, sizeof(Buffer), Format, Arguments);
  __builtin_va_end(Arguments);
  SerialWrite(Buffer, Length);
  DebugConsoleWrite(Buffer, Length);
}

bool Expect(bool Condition, const char *Format, ...) {
  char Buffer[400];
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  // At most 399 characters come out of this, so with the prefix and the newline the line still
  // fits Log's 512-byte buffer.
  FormatString(Buffer, sizeof(Buffer), Format, Arguments);
  __builtin_va_end(Arguments);
  Log("  %s %s\n", Condition ? "ok  " : "FAIL", Buffer);
  // A failed check is counted and the run goes on; FinishScenario turns the count into the
  // verdict.
  if (!Condition) {
    mFailures++;
  }
  return Condition;
}

UINTN FailureCount() {
  return mFailures;
}

void SetScenarioName(const char *Name) {
  mScenarioName = Name;
}

void SetFailureReport(void (*Report)()) {
  mFailureReport = Report;
}

void FinishScenario() {
  DisableInterrupts();
  if (mFailures != 0 && mFailureReport != nullptr) {
    // Taken first: a fault inside the report ends the run without it.
    void (*Report)() = mFailureReport;
    mFailureReport = nullptr;
    Report();
  }
  if (mFailures == 0) {
    Log("PASS: %s\n", mScenarioName);
    PortWrite32(kExitPort, kExitPassed);
  } else {
    Log("%u check(s) failed\nFAIL: %s\n", (UINT32)mFailures, mScenarioName);
    PortWrite32(kExitPort, kExitFailed);
  }
  // Keeps the function from returning if the exit write does not end the run.
  for (;;) {
    __builtin_ia32_pause();
  }
}

void Fatal(const char *Format, ...) {
  char Buffer[400];
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);
  FormatString(Buffer, sizeof(Buffer), Format, Arguments);
  __builtin_va_end(Arguments);
  Log("FATAL: %s\n", Buffer);
  // Counted as a failure so that FinishScenario runs the failure report and prints FAIL even if
  // every check had passed.
  mFailures++;
  FinishScenario();
}

}  // namespace keru::platform
