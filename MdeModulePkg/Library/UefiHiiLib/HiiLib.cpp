// The IFR opcode builder and the package list operations.
#include <Guid/IfrExtension.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// Bytes of the package list header before the first package, and of a package header.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINT32 kMaxPackageLength = 0xFFFFFF;

OpCodeAccumulator *Accumulator(void *OpCodeHandle) {
  return static_cast<OpCodeAccumulator *>(OpCodeHandle);
}

}  // namespace

void *OpCodeHandleNew() {
  auto *Handle = static_cast<OpCodeAccumulator *>(PoolAllocate(sizeof(OpCodeAccumulator)));
  if (Handle == nullptr) {
    return nullptr;
  }
  Handle->Bytes = static_cast<UINT8 *>(PoolAllocate(OpCodeBlockSize));
  if (Handle->Bytes == nullptr) {
    PoolFree(Handle);
    return nullptr;
  }
  Handle->Capacity = OpCodeBlockSize;
  Handle->Used = 0;
  return Handle;
}

void OpCodeHandleFree(void *OpCodeHandle) {
  ASSERT (OpCodeHandle != ((void *) 0));
  if (OpCodeHandle == nullptr) {
    return;
  }
  if (Accumulator(OpCodeHandle)->Bytes != nullptr) {
    PoolFree(Accumulator(OpCodeHandle)->Bytes);
  }
  PoolFree(OpCodeHandle);
}

UINT8 *OpCodeHandleReserve(void *OpCodeHandle, UINTN Size) {
  ASSERT (OpCodeHandle != ((void *) 0));
  if (OpCodeHandle == nullptr) {
    return nullptr;
  }
  OpCodeAccumulator *Handle = Accumulator(OpCodeHandle);
  if (Handle->Used + Size > Handle->Capacity) {
    UINT8 *Buffer =
        static_cast<UINT8 *>(PoolAllocateZeroed(Handle->Capacity + Size + OpCodeBlockSize));
    ASSERT (Buffer != ((void *) 0));
    if (Buffer == nullptr) {
      // Released check: the handle keeps its bytes and the caller sees null.
      return nullptr;
    }
    MemoryCopy(Buffer, Handle->Bytes, Handle->Capacity);
    PoolFree(Handle->Bytes);
    Handle->Capacity += Size + OpCodeBlockSize;
    Handle->Bytes = Buffer;
  }
  UINT8 *Position = Handle->Bytes + Handle->Used;
  Handle->Used += Size;
  return Position;
}

UINT8 *OpCodeEmit(void *OpCodeHandle, void *Template, UINT8 OpCode, UINTN OpCodeSize,
                  UINTN ExtensionSize, UINT8 Scope) {
  ASSERT ((OpCodeSize + ExtensionSize) <= 0x7F);
  auto *Header = static_cast<UINT8 *>(Template);
  Header[0] = OpCode;
  Header[1] = static_cast<UINT8>((Scope << 7) | ((OpCodeSize + ExtensionSize) & 0x7F));
  const UINTN Length = (OpCodeSize + ExtensionSize) & 0x7F;
  if (OpCodeSize > Length) {
    // Released length check: the template would not fit into its own opcode.
    return nullptr;
  }
  UINT8 *Buffer = OpCodeHandleReserve(OpCodeHandle, Length);
  if (Buffer == nullptr) {
    return nullptr;
  }
  MemoryCopy(Buffer, Template, OpCodeSize);
  return Buffer;
}

UINT8 *OpCodeAppendHandle(void *OpCodeHandle, void *RawOpCodeHandle) {
  ASSERT (RawOpCodeHandle != ((void *) 0));
  if (RawOpCodeHandle == nullptr) {
    return nullptr;
  }
  const UINT8 *RawBuffer = Accumulator(RawOpCodeHandle)->Bytes;
  ASSERT (RawBuffer != ((void *) 0));
  if (RawBuffer == nullptr) {
    return nullptr;
  }
  const UINTN Size = Accumulator(RawOpCodeHandle)->Used;
  UINT8 *Buffer = OpCodeHandleReserve(OpCodeHandle, Size);
  if (Buffer == nullptr) {
    return nullptr;
  }
  MemoryCopy(Buffer, RawBuffer, Size);
  return Buffer;
}

UINT8 *OpCodeEmitLabel(void *OpCodeHandle, UINT16 Number) {
  // Templates start zeroed: value initialisation, which needs no call.
  EFI_IFR_GUID Template{{}, IfrExtensionGuid};
  // The GUID opcode carries three bytes of extension: the label opcode and the number.
  UINT8 *Label = OpCodeEmit(OpCodeHandle, &Template, EFI_IFR_GUID_OP, sizeof(Template),
                            sizeof(IfrExtensionLabel) - sizeof(Template), 0);
  if (Label == nullptr) {
    return nullptr;
  }
  Label[__builtin_offsetof(IfrExtensionLabel, ExtendOpCode)] = LabelExtendOpCode;
  Label[__builtin_offsetof(IfrExtensionLabel, Number)] = static_cast<UINT8>(Number);
  Label[__builtin_offsetof(IfrExtensionLabel, Number) + 1] = static_cast<UINT8>(Number >> 8);
  return Label;
}

UINT8 *OpCodeEmitOneOfOption(void *OpCodeHandle, EFI_STRING_ID StringId, UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION_U32 Template{};
  Template.Option = StringId;
  Template.Flags = 0;
  Template.Type = EFI_IFR_TYPE_NUM_SIZE_32;
  Template.Value = static_cast<UINT32>(Value);
  return OpCodeEmit(OpCodeHandle, &Template, EFI_IFR_ONE_OF_OPTION_OP, sizeof(Template), 0, 0);
}

UINT8 *OpCodeEmitEnd(void *OpCodeHandle) {
  EFI_IFR_END Template{};
  return OpCodeEmit(OpCodeHandle, &Template, EFI_IFR_END_OP, sizeof(Template), 0, 0);
}

UINT8 *OpCodeEmitOneOf(void *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                       UINT8 QuestionFlags, UINT8 OneOfFlags, void *OptionsOpCodeHandle) {
  ASSERT (OptionsOpCodeHandle != ((void *) 0));
  const UINTN Position = OpCodeHandle != nullptr ? Accumulator(OpCodeHandle)->Used : 0;

  // Minimum, maximum and step stay zero: the options list the allowed values.
  EFI_IFR_ONE_OF_U32 Template{};
  Template.Question.Header.Prompt = Prompt;
  Template.Question.Header.Help = Help;
  Template.Question.QuestionId = QuestionId;
  Template.Question.VarStoreId = VarStoreId;
  Template.Question.VarStoreInfo.VarOffset = VarOffset;
  Template.Question.Flags = QuestionFlags;
  Template.Flags = OneOfFlags;
  // A one-of whose options or END could not be appended is not a usable opcode.
  if (OpCodeEmit(OpCodeHandle, &Template, EFI_IFR_ONE_OF_OP, sizeof(Template), 0, 1) == nullptr ||
      OpCodeAppendHandle(OpCodeHandle, OptionsOpCodeHandle) == nullptr ||
      OpCodeEmitEnd(OpCodeHandle) == nullptr) {
    return nullptr;
  }
  if (Accumulator(OpCodeHandle)->Bytes == nullptr) {
    return nullptr;
  }
  return Accumulator(OpCodeHandle)->Bytes + Position;
}

EFI_HII_HANDLE EFIAPI HiiPackageListAdd(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                        ...) {
  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  // Each blob's length counts its own 4-byte length field. A blob shorter than that, or
  // packages that leave no room for the list header and the end package in the list's 32-bit
  // PackageLength, are refused before anything is allocated or copied.
  constexpr UINT32 kPackagesSizeLimit =
      static_cast<UINT32>(0xFFFFFFFF - kListHeaderSize - kPackageHeaderSize);
  UINT32 PackagesSize = 0;
  BOOLEAN Refused = FALSE;
  for (const UINT8 *Blob = VA_ARG(Args, const UINT8 *); Blob != nullptr;
       Blob = VA_ARG(Args, const UINT8 *)) {
    const UINT32 BlobLength = LoadUnaligned32(Blob);
    if (BlobLength < sizeof(UINT32) ||
        BlobLength - sizeof(UINT32) > kPackagesSizeLimit - PackagesSize) {
      Refused = TRUE;
      break;
    }
    PackagesSize += BlobLength - sizeof(UINT32);
  }
  VA_END(Args);
  if (Refused || PackagesSize == 0) {
    return nullptr;
  }

  // List header, the packages, and the end package.
  const UINT32 ListSize = PackagesSize + kListHeaderSize + kPackageHeaderSize;
  auto *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(PoolAllocateZeroed(ListSize));
  if (List == nullptr) {
    return nullptr;
  }
  GuidCopy(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = ListSize;

  UINT8 *Data = reinterpret_cast<UINT8 *>(List) + kListHeaderSize;
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Blob = VA_ARG(Args, const UINT8 *); Blob != nullptr;
       Blob = VA_ARG(Args, const UINT8 *)) {
    const UINT32 PackageSize = LoadUnaligned32(Blob) - sizeof(UINT32);
    MemoryCopy(Data, Blob + sizeof(UINT32), PackageSize);
    Data += PackageSize;
  }
  VA_END(Args);
  Data[0] = kPackageHeaderSize;
  Data[1] = 0;
  Data[2] = 0;
  Data[3] = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, List, DeviceHandle, &HiiHandle);
  if (EFI_ERROR(Status)) {
    HiiHandle = nullptr;
  }
  PoolFree(List);
  return HiiHandle;
}

void HiiPackageListRemove(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  EFI_STATUS Status = gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  ASSERT_EFI_ERROR (Status);
}

namespace {

enum class SpliceResult { Unchanged, Inserted, Malformed };

BOOLEAN GuidMatches(const UINT8 *Bytes, const EFI_GUID *Guid) {
  return LoadUnaligned64(Bytes) == LoadUnaligned64(Guid) &&
         LoadUnaligned64(Bytes + 8) == LoadUnaligned64(reinterpret_cast<const UINT8 *>(Guid) + 8);
}

// Copies one forms package into Temp, inserting the opcodes after the anchor of Handle right
// behind the first opcode of form FormId in form set FormSetGuid that equals the anchor. The
// package comes from the database and is not trusted: an opcode shorter than its header or
// one that runs past the package stops the walk as malformed. The walk only reads; once the
// anchor is found, Temp receives the package up to and with it, the insertion, and the rest.
SpliceResult SpliceFormsPackage(const UINT8 *Package, UINT32 PackageLength,
                                const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                const OpCodeAccumulator *Handle, UINT8 *Temp) {
  const UINTN AnchorLength = Handle->Bytes[1] & EFI_IFR_LENGTH_MASK;
  BOOLEAN InFormSet = FALSE;
  BOOLEAN InForm = FALSE;

  // Offset is also the length of what precedes the next opcode, the package header included.
  UINT32 Offset = kPackageHeaderSize;
  while (Offset < PackageLength) {
    const UINT8 *OpCode = Package + Offset;
    if (PackageLength - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      return SpliceResult::Malformed;
    }
    const UINT32 Length = OpCode[1] & EFI_IFR_LENGTH_MASK;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > PackageLength - Offset) {
      return SpliceResult::Malformed;
    }
    Offset += Length;

    // The anchor counts only inside the form set and the form asked for: each form set and
    // each form or form map opcode starts a new one.
    if (OpCode[0] == EFI_IFR_FORM_SET_OP) {
      InFormSet = Length >= 2 + sizeof(EFI_GUID) && GuidMatches(OpCode + 2, FormSetGuid);
    } else if (OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) {
      InForm = Length >= 4 && LoadUnaligned16(OpCode + 2) == FormId;
    }

    if (InFormSet && InForm && Length == AnchorLength &&
        MemoryCompare(Handle->Bytes, OpCode, Length) == 0) {
      const UINTN InsertionSize = Handle->Used - AnchorLength;
      const UINT32 RemainingSize = PackageLength - Offset;
      const UINTN Total = Offset + InsertionSize + RemainingSize;
      if (Total > kMaxPackageLength) {
        // The grown package would not fit its 24-bit length.
        return SpliceResult::Malformed;
      }
      // The grown package keeps its type byte; its 24-bit length becomes the sum of the
      // three parts.
      MemoryCopy(Temp, Package, Offset);
      MemoryCopy(Temp + Offset, Handle->Bytes + AnchorLength, InsertionSize);
      MemoryCopy(Temp + Offset + InsertionSize, Package + Offset, RemainingSize);
      Temp[0] = static_cast<UINT8>(Total);
      Temp[1] = static_cast<UINT8>(Total >> 8);
      Temp[2] = static_cast<UINT8>(Total >> 16);
      return SpliceResult::Inserted;
    }
  }
  return SpliceResult::Unchanged;
}

// Exports the package list of HiiHandle into a new pool buffer, *Exported, of *Size bytes.
// Without a buffer *Exported stays null and the status says why; a first call that does not
// ask for a buffer ends the export with its own status, even a success.
EFI_STATUS ExportPackageList(EFI_HII_HANDLE HiiHandle, UINT8 **Exported, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *List = static_cast<UINT8 *>(PoolAllocate(*Size));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, Size,
                                            reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List));
  if (EFI_ERROR(Status)) {
    PoolFree(List);
    return Status;
  }
  *Exported = List;
  return EFI_SUCCESS;
}

// Copies the exported list of ExportedSize bytes (at least a list header) into NewList with
// the opcodes of Handle inserted once, into the first forms package that takes them, and sets
// the new list's length. Temp holds one spliced package. The list comes from the database and
// is not trusted: a length that runs past what was exported makes it malformed.
// EFI_NOT_FOUND when the list is malformed or no package took the insertion.
EFI_STATUS RebuildPackageList(const UINT8 *Exported, UINTN ExportedSize,
                              const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                              const OpCodeAccumulator *Handle, UINT8 *NewList, UINT8 *Temp) {
  MemoryCopy(NewList, Exported, kListHeaderSize);
  UINT8 *Out = NewList + kListHeaderSize;
  const UINT32 ListLength =
      reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Exported)->PackageLength;
  if (ListLength > ExportedSize) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Updated = FALSE;
  UINT32 Offset = kListHeaderSize;
  while (Offset < ListLength) {
    const UINT8 *Package = Exported + Offset;
    const UINT32 PackageLength =
        ListLength - Offset < kPackageHeaderSize ? 0 : HiiPackageLength(Package);
    if (PackageLength < kPackageHeaderSize || PackageLength > ListLength - Offset) {
      return EFI_NOT_FOUND;
    }
    Offset += PackageLength;

    const UINT8 *Source = Package;
    // One insertion per call: the new list has room for the inserted opcodes once.
    if (HiiPackageType(Package) == EFI_HII_PACKAGE_FORMS && !Updated) {
      switch (SpliceFormsPackage(Package, PackageLength, FormSetGuid, FormId, Handle, Temp)) {
        case SpliceResult::Inserted:
          Source = Temp;
          Updated = TRUE;
          break;
        case SpliceResult::Malformed:
          return EFI_NOT_FOUND;
        case SpliceResult::Unchanged:
          break;
      }
    }
    const UINT32 SourceLength = HiiPackageLength(Source);
    MemoryCopy(Out, Source, SourceLength);
    Out += SourceLength;
  }
  if (!Updated) {
    return EFI_NOT_FOUND;
  }
  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(NewList)->PackageLength =
      static_cast<UINT32>(Out - NewList);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HiiFormInsertAfterLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                   EFI_FORM_ID FormId, void *OpCodeHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  ASSERT (OpCodeHandle != ((void *) 0));
  const OpCodeAccumulator *Handle = Accumulator(OpCodeHandle);
  if (Handle == nullptr || Handle->Bytes == nullptr || Handle->Used < sizeof(EFI_IFR_OP_HEADER) ||
      (Handle->Bytes[1] & EFI_IFR_LENGTH_MASK) < sizeof(EFI_IFR_OP_HEADER) ||
      (Handle->Bytes[1] & EFI_IFR_LENGTH_MASK) > Handle->Used) {
    // No complete anchor opcode to look for.
    return EFI_NOT_FOUND;
  }

  UINT8 *Exported = nullptr;
  UINTN ExportedSize = 0;
  EFI_STATUS Status = ExportPackageList(HiiHandle, &Exported, &ExportedSize);
  if (Exported == nullptr) {
    return Status;
  }

  const UINTN Size = ExportedSize + Handle->Used;
  auto *NewList = static_cast<UINT8 *>(PoolAllocateZeroed(Size));
  auto *Temp = static_cast<UINT8 *>(PoolAllocateZeroed(Size));
  if (NewList == nullptr || Temp == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (ExportedSize < kListHeaderSize) {
    Status = EFI_NOT_FOUND;
  } else {
    Status = RebuildPackageList(Exported, ExportedSize, FormSetGuid, FormId, Handle, NewList, Temp);
    if (!EFI_ERROR(Status)) {
      Status = gHiiDatabase->UpdatePackageList(
          gHiiDatabase, HiiHandle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(NewList));
    }
  }

  PoolFree(Exported);
  if (NewList != nullptr) {
    PoolFree(NewList);
  }
  if (Temp != nullptr) {
    PoolFree(Temp);
  }
  return Status;
}
