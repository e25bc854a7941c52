// HII helpers of a DXE driver: an IFR opcode builder, and registering, extending and
// removing a package list in the HII database.
#pragma once

#include <Uefi/HiiIfr.h>

// The record behind an opcode handle. Bytes grows by whole blocks; addresses returned by the
// builder stay valid only until the next append to the same handle.
struct OpCodeAccumulator {
  UINT8 *Bytes;
  UINTN Capacity;
  UINTN Used;
};

// Initial capacity of a handle and the extra room added at each growth.
inline constexpr UINTN OpCodeBlockSize = 512;

// An opcode handle (a pointer to an OpCodeAccumulator), or null when out of memory.
void *OpCodeHandleNew();
void OpCodeHandleFree(void *OpCodeHandle);
// The address at which Size new bytes go; the handle grows when needed.
UINT8 *OpCodeHandleReserve(void *OpCodeHandle, UINTN Size);
// Appends OpCodeSize bytes of Template as an opcode of OpCodeSize + ExtensionSize bytes; the
// caller fills the ExtensionSize bytes after them through the returned address.
UINT8 *OpCodeEmit(void *OpCodeHandle, void *Template, UINT8 OpCode, UINTN OpCodeSize,
                  UINTN ExtensionSize, UINT8 Scope);
UINT8 *OpCodeAppendHandle(void *OpCodeHandle, void *RawOpCodeHandle);
UINT8 *OpCodeEmitLabel(void *OpCodeHandle, UINT16 Number);
UINT8 *OpCodeEmitOneOfOption(void *OpCodeHandle, EFI_STRING_ID StringId, UINT64 Value);
UINT8 *OpCodeEmitEnd(void *OpCodeHandle);
// A one-of question with 32-bit values, the options of OptionsOpCodeHandle and its END.
UINT8 *OpCodeEmitOneOf(void *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                       UINT8 QuestionFlags, UINT8 OneOfFlags, void *OptionsOpCodeHandle);

// A package blob: a little-endian UINT32 with the blob's size (these 4 bytes included), then
// one HII package. Registers the blobs' packages, in argument order and ended by a null
// argument, as one package list tied to DeviceHandle. Null when nothing could be registered.
EFI_HII_HANDLE EFIAPI HiiPackageListAdd(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                        ...);
void HiiPackageListRemove(EFI_HII_HANDLE HiiHandle);

// Registers Text under one string id in every language of the package list except the
// x-UEFI ones; 0 when it could not be registered.
EFI_STRING_ID HiiStringAddAllLanguages(EFI_HII_HANDLE HiiHandle, const CHAR16 *Text);
// The ';'-separated language list of the package list, in pool memory; null on failure.
CHAR8 *HiiLanguagesFetch(EFI_HII_HANDLE HiiHandle);

// Inserts the opcodes that follow the first opcode (the anchor, a label) of OpCodeHandle
// right after the matching label in form FormId of form set FormSetGuid. EFI_NOT_FOUND, and
// no change, when the label is not there or the exported forms cannot be walked safely.
EFI_STATUS HiiFormInsertAfterLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                   EFI_FORM_ID FormId, void *OpCodeHandle);
