// ACPI records that the S3 resume reads (ACPI 3.0 and later).
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr UINT32 EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE = 0x53434146;  // "FACS"
inline constexpr UINT8 EFI_ACPI_4_0_FIRMWARE_ACPI_CONTROL_STRUCTURE_VERSION = 2;
// FACS Flags bit 0 S4BIOS_F, bit 1 64BIT_WAKE_SUPPORTED_F; together with version 2 they mark
// a waking vector that expects 64-bit mode.
inline constexpr UINT32 EFI_ACPI_4_0_S4BIOS_F = 1U << 0;
inline constexpr UINT32 EFI_ACPI_4_0_64BIT_WAKE_SUPPORTED_F = 1U << 1;

#pragma pack(push, 1)
struct EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);
static_assert(__builtin_offsetof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE,
                                 FirmwareWakingVector) == 12);
static_assert(__builtin_offsetof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20);
static_assert(__builtin_offsetof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE,
                                 XFirmwareWakingVector) == 24);
static_assert(__builtin_offsetof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);
static_assert(__builtin_offsetof(EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36);
