// Fundamental UEFI data types, calling convention and status values.
//
// Every image and the host build include this first. The images are compiled for the
// x86-64 Microsoft ABI, which is also the UEFI calling convention; the host build compiles
// the same code for Linux and marks every firmware interface EFIAPI so that it keeps the
// UEFI convention there too.
#pragma once

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned long long UINT64;
typedef long long INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(void *) == 8, "the firmware images and the host build are 64-bit only");
static_assert(sizeof(CHAR16) == 2);

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

// The UEFI calling convention (Microsoft x64). A no-op on the image target, where it is the
// default; on the host it keeps every interface crossing in the firmware convention.
#define EFIAPI __attribute__((ms_abi))

// Variable arguments in the UEFI convention: every value occupies one 64-bit slot.
// __builtin_ms_va_start is only valid inside an EFIAPI function.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_ms_va_copy(Dest, Start)

typedef UINTN EFI_STATUS;
typedef UINTN RETURN_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

inline constexpr UINTN kMaxBit = 0x8000000000000000ULL;
constexpr EFI_STATUS EncodeError(UINTN Code) {
  return kMaxBit | Code;
}
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (Status & kMaxBit) != 0;
}
constexpr bool RETURN_ERROR(RETURN_STATUS Status) {
  return (Status & kMaxBit) != 0;
}

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
// PI: a service exists but cannot be reached yet (for example no status code router).
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = 0xA000000000000002ULL;

// 16 bytes, little-endian fields, no alignment guaranteed: the GUID helpers read it as two
// unaligned 64-bit halves.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// UEFI time record, as %t prints it (only Month, Day, Year, Hour and Minute are shown).
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
