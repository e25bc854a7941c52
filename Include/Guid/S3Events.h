// Signals of the S3 resume: PPIs without interface whose installation is the event, and the
// events sent to SMM as communication headers without data.
#pragma once

#include <Uefi/BaseTypes.h>

// Installed when SMRAM is closed and locked, and sent to SMM.
// {8F9D4825-797D-48FC-8471-845025792EF6}
inline constexpr EFI_GUID S3SmmInitDoneGuid = {
    0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};
// Installed when the boot script executor has come back.
// {88C9D306-0900-4EB5-8260-3E2DBEDA1F89}
inline constexpr EFI_GUID BootScriptDoneGuid = {
    0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};
// Sent to SMM just before the operating system is entered.
// {96F5296D-05F7-4F3C-8467-E456890E0CB5}
inline constexpr EFI_GUID EndOfS3ResumeGuid = {
    0x96F5296D, 0x05F7, 0x4F3C, {0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};
