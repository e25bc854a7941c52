// Debug output, assertions and the build switches that gate them.
//
// Messages go to the virtual machine's debug console on I/O port 0x402 when the probe at
// module entry found it. A failed check prints one line
//   ASSERT <source path>(<line>): <condition text>\r\n
// and stops in DeadLoop. The condition text is the expression exactly as written in the
// source, so checks spell null as ((void *) 0).
#pragma once

#include <Keru/FormatProgram.h>
#include <Keru/SourcePath.h>
#include <Uefi/BaseTypes.h>

inline constexpr UINT16 DebugIoPort = 0x402;
inline constexpr UINT8 DebugPortSignature = 0xE9;
inline constexpr UINTN EnabledDebugLevels = 0x8000004F;
inline constexpr UINTN DebugMessageBufferSize = 256;

inline constexpr UINTN DebugLevelError = 0x80000000;
inline constexpr UINTN DebugLevelInfo = 0x00000040;
inline constexpr UINTN DebugLevelVerbose = 0x00400000;

// Set once by DebugPortProbe; zero at load.
extern BOOLEAN DebugPortPresent;

// Reads the console port once; every module entry calls it first.
void DebugPortProbe();

void EFIAPI DebugMessage(UINTN ErrorLevel, const CHAR8 *Format, ...);
// A message from a compiled format (Keru/FormatProgram.h): DebugMessage<"...">(Level, values...)
// sends what DebugMessage(Level, "...", values...) sends. The level test stands at the call,
// so a message below the enabled levels leaves nothing in the image.
void DebugMessageSlots(const UINT8 *Program, const UINT64 *Slots);

template <typename... Values>
inline void DebugMessageProgram(UINTN ErrorLevel, const UINT8 *Program, Values... Arguments) {
  if ((ErrorLevel & EnabledDebugLevels) == 0) {
    return;
  }
  const UINT64 Slots[] = {keru::format::Slot(Arguments)..., 0};
  DebugMessageSlots(Program, Slots);
}

template <keru::format::FormatText Format, typename... Values>
inline void DebugMessage(UINTN ErrorLevel, Values... Arguments) {
  DebugMessageProgram(ErrorLevel, keru::format::kProgram<Format>.Code, Arguments...);
}

void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
// Out of line, like the two below: link-time optimisation would otherwise copy it into the
// callers of each.
[[gnu::noinline]] void DeadLoop();

// The failure half of ASSERT_EFI_ERROR / ASSERT_RETURN_ERROR, out of line (also under
// link-time optimisation) so that each check site costs one call: the status line at
// DebugLevelError (when messages are enabled), then the assertion line with
// "!EFI_ERROR (Status)" / "!RETURN_ERROR (PcdStatus)".
[[gnu::noinline]] void EfiErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber,
                                               EFI_STATUS Status);
[[gnu::noinline]] void ReturnErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber,
                                                  RETURN_STATUS Status);

// Build switches. Call sites test them like run-time conditions so that a build with another
// value drops the guarded code.
constexpr BOOLEAN AssertionsEnabled() {
  return TRUE;
}
constexpr BOOLEAN DebugMessagesEnabled() {
  return TRUE;
}
constexpr BOOLEAN ProgressCodeReportingEnabled() {
  return TRUE;
}
constexpr BOOLEAN ErrorCodeReportingEnabled() {
  return TRUE;
}
constexpr BOOLEAN DebugCodeReportingEnabled() {
  return TRUE;
}

// Plain check at the line where it stands.
#define ASSERT(Expression) ASSERT_AT_LINE(__LINE__, Expression)

// Plain check reported with a fixed line number (for checks whose line is part of the
// module's documented output).
#define ASSERT_AT_LINE(Line, Expression)                      \
  do {                                                        \
    if (AssertionsEnabled() && !(Expression)) {               \
      AssertionFailed(KERU_SOURCE_PATH, (Line), #Expression); \
    }                                                         \
  } while (0)

#define ASSERT_EFI_ERROR(StatusParameter) ASSERT_EFI_ERROR_AT_LINE(__LINE__, StatusParameter)

#define ASSERT_EFI_ERROR_AT_LINE(Line, StatusParameter)                                 \
  do {                                                                                  \
    if (AssertionsEnabled() && EFI_ERROR(StatusParameter)) {                            \
      EfiErrorAssertionFailed(KERU_SOURCE_PATH, (Line), (EFI_STATUS)(StatusParameter)); \
    }                                                                                   \
  } while (0)

#define ASSERT_RETURN_ERROR(StatusParameter) ASSERT_RETURN_ERROR_AT_LINE(__LINE__, StatusParameter)

#define ASSERT_RETURN_ERROR_AT_LINE(Line, StatusParameter)                                    \
  do {                                                                                        \
    if (AssertionsEnabled() && RETURN_ERROR(StatusParameter)) {                               \
      ReturnErrorAssertionFailed(KERU_SOURCE_PATH, (Line), (RETURN_STATUS)(StatusParameter)); \
    }                                                                                         \
  } while (0)

// Message site: DEBUG_MESSAGE(DebugLevelInfo, "%a: ...\n", "Function", ...). The format is a
// literal (or a constant array), compiled with the image.
#define DEBUG_MESSAGE(Level, Format, ...)                      \
  do {                                                         \
    if (DebugMessagesEnabled()) {                              \
      DebugMessage<Format>((Level)__VA_OPT__(, ) __VA_ARGS__); \
    }                                                          \
  } while (0)
