// Debug output, assertions and the build switches that gate them.
//
// Messages go to the virtual machine's debug console on I/O port 0x402 when the probe at
// module entry found it. A failed check prints one line
//   ASSERT <source path>(<line>): <condition text>\r\n
// and stops in DeadLoop. The condition text is the expression exactly as written in the
// source, so checks spell null as ((void *) 0).
#pragma once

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
void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
void DeadLoop();

// The failure half of ASSERT_EFI_ERROR / ASSERT_RETURN_ERROR, out of line so that each check
// site costs one call: the status line at DebugLevelError (when messages are enabled), then
// the assertion line with "!EFI_ERROR (Status)" / "!RETURN_ERROR (PcdStatus)".
void EfiErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber, EFI_STATUS Status);
void ReturnErrorAssertionFailed(const CHAR8 *FileName, UINTN LineNumber, RETURN_STATUS Status);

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

// Message site: DEBUG_MESSAGE(DebugLevelInfo, "%a: ...\n", "Function", ...).
#define DEBUG_MESSAGE(Level, ...)         \
  do {                                    \
    if (DebugMessagesEnabled()) {         \
      DebugMessage((Level), __VA_ARGS__); \
    }                                     \
  } while (0)
