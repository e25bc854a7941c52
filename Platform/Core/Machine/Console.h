// Output of the test core and the verdict of a scenario.
//
// The core narrates on the first serial port (COM1), which the harness always attaches, so
// that its report reads the same with and without the debug console. The debug console on
// port 0x402 belongs to the modules: the core writes only marker lines there
// ("[keru-core] ..."), which tell whose text follows, and the report of an exception.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

void ConsoleInitialize();
// What the core's own probe of port 0x402 read.
UINT8 DebugConsoleProbeValue();
bool DebugConsolePresent();

void Log(const char *Format, ...) __attribute__((format(printf, 1, 2)));
void Marker(const char *Format, ...) __attribute__((format(printf, 1, 2)));
void LogAndConsole(const char *Format, ...) __attribute__((format(printf, 1, 2)));
// Formats into Buffer (always terminated); returns the length.
UINTN FormatString(char *Buffer, UINTN Size, const char *Format, __builtin_va_list Arguments);
UINTN FormatInto(char *Buffer, UINTN Size, const char *Format, ...)
    __attribute__((format(printf, 3, 4)));

// One check of the scenario: "  ok   text" or "  FAIL text". Returns Condition.
bool Expect(bool Condition, const char *Format, ...) __attribute__((format(printf, 2, 3)));
UINTN FailureCount();
void SetScenarioName(const char *Name);
// Ends the run: "PASS: <scenario>" when no check failed, else "FAIL: <scenario>", then the
// exit status through the isa-debug-exit device.
[[noreturn]] void FinishScenario();
// What a failing run prints before its verdict, once (the state the harness reports).
void SetFailureReport(void (*Report)());
// Ends the run at once with the reason and "FAIL: <scenario>".
[[noreturn]] void Fatal(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// Prints a GUID in registry format.
struct GuidText {
  char Text[37];
};
GuidText FormatGuid(const void *Guid);

}  // namespace keru::platform
