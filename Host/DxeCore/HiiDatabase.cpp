// The HII database and string protocols of the DXE double. Package lists are kept as the
// bytes of their packages (the end package is implied); string services decode a string
// package into its string ids, change it, and encode it again.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kStringHeaderSize = sizeof(EFI_HII_STRING_PACKAGE_HDR);

// Package data may start at any address and is little-endian, so the helpers below read and write
// it byte by byte.
UINT16 Read16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}
UINT32 Read32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}
void Write16(UINT8 *Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value);
  Bytes[1] = static_cast<UINT8>(Value >> 8);
}
void Write32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}
// The header is a 24-bit length and the type: length 0x1234 becomes 34 12 00, followed by the type
// byte. Higher bits of Length would be lost, so it must not exceed 0xFFFFFF; Encode checks this
// before it calls.
void WritePackageHeader(UINT8 *Bytes, UINT32 Length, UINT8 Type) {
  Bytes[0] = static_cast<UINT8>(Length);
  Bytes[1] = static_cast<UINT8>(Length >> 8);
  Bytes[2] = static_cast<UINT8>(Length >> 16);
  Bytes[3] = Type;
}

// ---- String packages ---------------------------------------------------------------------

// The language tag of a string package, or null when the header is not sound.
const CHAR8 *PackageLanguage(const PackageRecord &Package) {
  if (Package.Length < kStringHeaderSize + 1) {
    return nullptr;
  }
  const UINT32 HdrSize = Read32(Package.Bytes + 4);
  const UINT32 StringInfoOffset = Read32(Package.Bytes + 8);
  // The tag lies between kStringHeaderSize and HdrSize, the string blocks from StringInfoOffset
  // on. An offset equal to Length passes here, but WalkBlocks then finds no end block and refuses
  // the package.
  if (HdrSize <= kStringHeaderSize || HdrSize > Package.Length || StringInfoOffset < HdrSize ||
      StringInfoOffset > Package.Length) {
    return nullptr;
  }
  const auto *Language = reinterpret_cast<const CHAR8 *>(Package.Bytes + kStringHeaderSize);
  for (UINTN Index = 0; Index < HdrSize - kStringHeaderSize; ++Index) {
    if (Language[Index] == 0) {
      return Language;
    }
  }
  return nullptr;
}

CHAR8 LowerAscii(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character - 'A' + 'a')
                                              : Character;
}

// Language tags compare without regard to case.
BOOLEAN SameLanguage(const CHAR8 *First, const CHAR8 *Second) {
  UINTN Index = 0;
  for (; First[Index] != 0 && Second[Index] != 0; ++Index) {
    if (LowerAscii(First[Index]) != LowerAscii(Second[Index])) {
      return FALSE;
    }
  }
  // At least one tag has ended here, so this is true only when both have: "en" against "en-US"
  // compares 0 with '-' and differs.
  return First[Index] == Second[Index];
}

// One string id: its UTF-16LE text (any alignment) and length in characters; null when the
// package skips the id.
struct StringEntry {
  // Borrowed: points into the bytes of the package, or at the caller's string in StoreString, and
  // is valid only as long as those are. An empty text has a non-null pointer and Length 0.
  const UINT8 *Text;
  UINTN Length;
};

// Ids start at 1, so Entries[N - 1] belongs to string id N. Entries from Count up to Capacity are
// zero after Decode and thus have no text.
struct StringTable {
  StringEntry *Entries;  // core pool memory
  UINTN Count;           // highest id in the package
  UINTN Capacity;
};

// Length in characters of the UTF-16 text at Text, bounded by End; FALSE when unterminated.
BOOLEAN TextLength(const UINT8 *Text, const UINT8 *End, UINTN *Length) {
  UINTN Count = 0;
  // Both bytes of a character must lie before End. With five bytes left, characters 0 and 1 are
  // read and the odd last byte is not.
  while (Text + 2 * Count + 1 < End) {
    if (Read16(Text + 2 * Count) == 0) {
      *Length = Count;
      return TRUE;
    }
    ++Count;
  }
  return FALSE;
}

// Walks the string blocks. With Table null only counts ids. FALSE on a block that is
// malformed or of a kind this database does not keep (SCSU texts).
BOOLEAN WalkBlocks(const PackageRecord &Package, StringTable *Table, UINTN *Count) {
  // PackageLanguage must have accepted the package first, because the block offset is used here
  // without a check. Count is written only when the end block is reached.
  const UINT8 *End = Package.Bytes + Package.Length;
  const UINT8 *Block = Package.Bytes + Read32(Package.Bytes + 8);
  UINTN Id = 0;
  auto Add = [&](const UINT8 *Text, UINTN Length) {
    // Id is the number of ids seen so far, so the entry at index Id is for string id Id + 1. Ids
    // past Capacity are counted but not stored.
    if (Table != nullptr && Id < Table->Capacity) {
      Table->Entries[Id] = {Text, Length};
    }
    ++Id;
  };
  // Takes one text and sets After to the byte behind its terminator. At is a copy, so After may
  // point to the same variable that At was computed from, as in the calls below.
  auto Text = [&](const UINT8 *At, const UINT8 **After) {
    UINTN Length;
    if (!TextLength(At, End, &Length)) {
      return FALSE;
    }
    Add(At, Length);
    *After = At + 2 * (Length + 1);
    return TRUE;
  };
  while (Block < End) {
    const UINT8 Type = Block[0];
    const UINTN Left = static_cast<UINTN>(End - Block);
    switch (Type) {
      case EFI_HII_SIBT_END:
        *Count = Id;
        return TRUE;
      case EFI_HII_SIBT_STRING_UCS2:
        if (!Text(Block + 1, &Block)) {
          return FALSE;
        }
        break;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (Left < 2 || !Text(Block + 2, &Block)) {
          return FALSE;
        }
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        // The 16-bit count ends the block header: it is at bytes 1 and 2 without a font byte, at
        // bytes 2 and 3 with one. Header - 2 finds it in both forms, and the texts follow
        // directly.
        const UINTN Header = Type == EFI_HII_SIBT_STRINGS_UCS2 ? 3 : 4;
        if (Left < Header) {
          return FALSE;
        }
        const UINT16 Strings = Read16(Block + Header - 2);
        const UINT8 *At = Block + Header;
        for (UINT16 Index = 0; Index < Strings; ++Index) {
          if (!Text(At, &At)) {
            return FALSE;
          }
        }
        Block = At;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (Left < 3) {
          return FALSE;
        }
        const UINT16 Original = Read16(Block + 1);
        // Only an earlier id can be repeated, and the new entry shares its text pointer. A
        // counting walk has no entries to look at and just takes the id; a reference to 0 or to an
        // id not yet seen gives an id without text.
        if (Table != nullptr && Original >= 1 && Original <= Id &&
            Original - 1U < Table->Capacity) {
          Add(Table->Entries[Original - 1].Text, Table->Entries[Original - 1].Length);
        } else {
          Add(nullptr, 0);
        }
        Block += 3;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        const UINTN Size = Type == EFI_HII_SIBT_SKIP1 ? 2 : 3;
        if (Left < Size) {
          return FALSE;
        }
        // Each skipped id still uses up a number, which keeps the later ids in place: a skip of 3
        // after id 2 makes the next text id 6.
        const UINTN Skipped = Type == EFI_HII_SIBT_SKIP1 ? Block[1] : Read16(Block + 1);
        for (UINTN Index = 0; Index < Skipped; ++Index) {
          Add(nullptr, 0);
        }
        Block += Size;
        break;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        const UINTN Size = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
        if (Left < Size) {
          return FALSE;
        }
        const UINTN Length = Type == EFI_HII_SIBT_EXT1   ? Block[2]
                             : Type == EFI_HII_SIBT_EXT2 ? Read16(Block + 2)
                                                         : Read32(Block + 2);
        // The length covers the whole block, header included. A value of 0 would keep the walk on
        // the same block for ever, and one above Left would carry Block beyond End. These blocks
        // define no string ids.
        if (Length < Size || Length > Left) {
          return FALSE;
        }
        Block += Length;
        break;
      }
      default:
        return FALSE;
    }
  }
  // No end block.
  return FALSE;
}

// Decodes Package into Table with room for at least MinimumCount ids.
BOOLEAN Decode(const PackageRecord &Package, UINTN MinimumCount, StringTable *Table) {
  // Walks twice: the first walk checks the blocks and finds the size of the table, the second
  // fills it. On success the caller frees Entries with FreeInternal; on failure nothing is left
  // allocated. The texts still point into Package.Bytes, so those bytes must stay until the table
  // is no longer read.
  UINTN Count = 0;
  if (PackageLanguage(Package) == nullptr || !WalkBlocks(Package, nullptr, &Count)) {
    return FALSE;
  }
  Table->Capacity = Count > MinimumCount ? Count : MinimumCount;
  Table->Count = Count;
  // One spare entry keeps the request above zero bytes when the package has no ids and
  // MinimumCount is 0, as in GetString.
  Table->Entries = static_cast<StringEntry *>(
      Core().AllocateInternal((Table->Capacity + 1) * sizeof(StringEntry)));
  if (Table->Entries == nullptr) {
    return FALSE;
  }
  ZeroBytes(Table->Entries, (Table->Capacity + 1) * sizeof(StringEntry));
  WalkBlocks(Package, Table, &Count);
  return TRUE;
}

// Rewrites Package from its header and Table: one UCS-2 block per text, skip blocks for the
// ids without text, and the end block.
BOOLEAN Encode(PackageRecord &Package, const StringTable &Table) {
  // Everything before the string blocks is copied unchanged, so the offsets and the language tag
  // in it stay valid.
  const UINT32 HeaderBytes = Read32(Package.Bytes + 8);
  UINTN Count = Table.Count;
  while (Count > 0 && Table.Entries[Count - 1].Text == nullptr) {
    --Count;
  }
  // This pass adds up the size and the one below writes, so both must split the ids alike. With
  // "Hi" as id 1, no text for ids 2 and 3, and "A" as id 4, the blocks take 7 + 2 + 5 bytes, plus
  // 1 for the end block, after the header.
  UINTN Size = HeaderBytes + 1;
  for (UINTN Id = 0; Id < Count;) {
    if (Table.Entries[Id].Text != nullptr) {
      Size += 1 + 2 * (Table.Entries[Id].Length + 1);
      ++Id;
      continue;
    }
    UINTN Run = 0;
    // A run stops at 0xFFFF because a SKIP2 block holds a 16-bit count; a longer gap takes further
    // blocks.
    while (Id + Run < Count && Table.Entries[Id + Run].Text == nullptr && Run < 0xFFFF) {
      ++Run;
    }
    Size += Run <= 0xFF ? 2 : 3;
    Id += Run;
  }
  // The package header stores the length in 24 bits. Refusing here, before anything is freed,
  // leaves the old package in place.
  if (Size > 0xFFFFFF) {
    return FALSE;
  }
  auto *Bytes = static_cast<UINT8 *>(Core().AllocateInternal(Size));
  if (Bytes == nullptr) {
    return FALSE;
  }
  CopyBytes(Bytes, Package.Bytes, HeaderBytes);
  WritePackageHeader(Bytes, static_cast<UINT32>(Size), EFI_HII_PACKAGE_STRINGS);
  UINT8 *Out = Bytes + HeaderBytes;
  for (UINTN Id = 0; Id < Count;) {
    if (Table.Entries[Id].Text != nullptr) {
      *Out++ = EFI_HII_SIBT_STRING_UCS2;
      CopyBytes(Out, Table.Entries[Id].Text, 2 * Table.Entries[Id].Length);
      Out += 2 * Table.Entries[Id].Length;
      Write16(Out, 0);
      Out += 2;
      ++Id;
      continue;
    }
    UINTN Run = 0;
    while (Id + Run < Count && Table.Entries[Id + Run].Text == nullptr && Run < 0xFFFF) {
      ++Run;
    }
    if (Run <= 0xFF) {
      *Out++ = EFI_HII_SIBT_SKIP1;
      *Out++ = static_cast<UINT8>(Run);
    } else {
      *Out++ = EFI_HII_SIBT_SKIP2;
      Write16(Out, static_cast<UINT16>(Run));
      Out += 2;
    }
    Id += Run;
  }
  *Out = EFI_HII_SIBT_END;
  // The old bytes go only now, because texts in the table may point into them. Those pointers are
  // invalid from here on, so callers may only free the table.
  Core().FreeInternal(Package.Bytes);
  Package.Bytes = Bytes;
  Package.Length = static_cast<UINT32>(Size);
  return TRUE;
}

// Returns the first package whose whole tag matches; there is no fallback from "en-US" to "en".
// String packages with an unsound header are passed over. The pointer leads into List.Packages, so
// it stays good when Encode swaps the package's bytes, but not when the array is rearranged.
PackageRecord *FindStringPackage(PackageListRecord &List, const CHAR8 *Language) {
  for (UINTN Index = 0; Index < List.PackageCount; ++Index) {
    PackageRecord &Package = List.Packages[Index];
    if (HiiPackageType(Package.Bytes) != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    const CHAR8 *Tag = PackageLanguage(Package);
    if (Tag != nullptr && SameLanguage(Tag, Language)) {
      return &Package;
    }
  }
  return nullptr;
}

// Highest string id over all string packages of the list.
BOOLEAN HighestStringId(const PackageListRecord &List, UINTN *Highest) {
  *Highest = 0;
  for (UINTN Index = 0; Index < List.PackageCount; ++Index) {
    const PackageRecord &Package = List.Packages[Index];
    if (HiiPackageType(Package.Bytes) != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    UINTN Count = 0;
    // One bad package fails the whole search, since its ids are unknown and could otherwise be
    // handed out again.
    if (PackageLanguage(Package) == nullptr || !WalkBlocks(Package, nullptr, &Count)) {
      return FALSE;
    }
    if (Count > *Highest) {
      *Highest = Count;
    }
  }
  return TRUE;
}

// Gives id StringId the text Text in Package.
EFI_STATUS StoreString(PackageRecord &Package, UINTN StringId, const CHAR16 *Text) {
  // StringId must be at least 1, because the index is StringId - 1; Decode makes room up to that
  // id. If the package ends at id 2 and StringId is 5, ids 3 and 4 have no text and Encode writes
  // them as one skip block of 2.
  StringTable Table;
  if (!Decode(Package, StringId, &Table)) {
    return EFI_UNSUPPORTED;
  }
  Table.Entries[StringId - 1] = {reinterpret_cast<const UINT8 *>(Text), Utf16Length(Text)};
  if (Table.Count < StringId) {
    Table.Count = StringId;
  }
  const BOOLEAN Encoded = Encode(Package, Table);
  Core().FreeInternal(Table.Entries);
  return Encoded ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// ---- Package lists -----------------------------------------------------------------------

// Copies the packages of List into Record (after those it holds). The list comes from a
// driver: every length is checked against the list before it is used.
EFI_STATUS LoadPackages(const EFI_HII_PACKAGE_LIST_HEADER *List, PackageListRecord &Record) {
  // On failure the packages copied so far stay in Record, and the caller has to hand it to
  // ReleasePackages. A list without an end package is accepted when its last package ends exactly
  // at PackageLength.
  const auto *Bytes = reinterpret_cast<const UINT8 *>(List);
  const UINT32 ListLength = List->PackageLength;
  if (ListLength < kListHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Offset = kListHeaderSize;
  while (Offset < ListLength) {
    // Offset is below ListLength here, so the difference cannot wrap. Comparing lengths with it,
    // rather than adding them to Offset, avoids an overflow with a large length.
    if (ListLength - Offset < kPackageHeaderSize) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT32 Length = HiiPackageLength(Bytes + Offset);
    const UINT8 Type = HiiPackageType(Bytes + Offset);
    if (Length < kPackageHeaderSize || Length > ListLength - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    // The end package is recognised before the limit check, so a list of exactly
    // kMaxPackagesPerList packages and an end package still fits.
    if (Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Record.PackageCount == kMaxPackagesPerList) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Copy = static_cast<UINT8 *>(Core().AllocateInternal(Length));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(Copy, Bytes + Offset, Length);
    // The copy is entered in Record before its strings are checked, so that ReleasePackages frees
    // it when the check fails.
    PackageRecord &Package = Record.Packages[Record.PackageCount++];
    Package = {Copy, Length};
    UINTN Ids = 0;
    if (Type == EFI_HII_PACKAGE_STRINGS &&
        (PackageLanguage(Package) == nullptr || !WalkBlocks(Package, nullptr, &Ids))) {
      return EFI_INVALID_PARAMETER;
    }
    Offset += Length;
  }
  return EFI_SUCCESS;
}

// Counts the end package too, which the stored list leaves out: packages of 40 and 60 bytes give
// 20 + 100 + 4 = 124.
UINTN ExportSize(const PackageListRecord &List) {
  UINTN Size = kListHeaderSize + kPackageHeaderSize;
  for (UINTN Index = 0; Index < List.PackageCount; ++Index) {
    Size += List.Packages[Index].Length;
  }
  return Size;
}

// Out must have room for ExportSize bytes. The result is the position after the end package, where
// ExportPackageLists puts the next list.
UINT8 *ExportList(const PackageListRecord &List, UINT8 *Out) {
  const UINTN Size = ExportSize(List);
  CopyBytes(Out, &List.PackageListGuid, sizeof(EFI_GUID));
  Write32(Out + 16, static_cast<UINT32>(Size));
  UINT8 *At = Out + kListHeaderSize;
  for (UINTN Index = 0; Index < List.PackageCount; ++Index) {
    CopyBytes(At, List.Packages[Index].Bytes, List.Packages[Index].Length);
    At += List.Packages[Index].Length;
  }
  WritePackageHeader(At, kPackageHeaderSize, EFI_HII_PACKAGE_END);
  return At + kPackageHeaderSize;
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                 const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  // Injection comes ahead of the argument checks, here and in the other services that have it, so
  // a planned failure wins over any other error and leaves the database as it was.
  DXE_INJECT(NewPackageList);
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID may be in the database once. The search runs before a slot is claimed, so the new
  // record cannot be compared with itself.
  for (UINTN Index = 0; Index < kMaxPackageLists; ++Index) {
    const PackageListRecord &Existing = Core().PackageListRecords()[Index];
    if (Existing.InUse && SameGuid(Existing.PackageListGuid, PackageList->PackageListGuid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The slot counts as in use from here on, so a failed load has to give it back through
  // ReleasePackages.
  PackageListRecord *Record = Core().NewPackageListRecord();
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = LoadPackages(PackageList, *Record);
  if (EFI_ERROR(Status)) {
    Core().ReleasePackages(*Record);
    return Status;
  }
  Record->PackageListGuid = PackageList->PackageListGuid;
  Record->DriverHandle = DriverHandle;
  *Handle = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  DXE_INJECT(RemovePackageList);
  PackageListRecord *Record = Core().FindPackageList(Handle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  Core().ReleasePackages(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  DXE_INJECT(UpdatePackageList);
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *Record = Core().FindPackageList(Handle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Load the new packages aside first, so that a bad list changes nothing.
  PackageListRecord Incoming = {};
  EFI_STATUS Status = LoadPackages(PackageList, Incoming);
  if (EFI_ERROR(Status)) {
    Core().ReleasePackages(Incoming);
    return Status;
  }
  // Packages of every type the new list carries replace the old packages of that type.
  UINTN Kept = 0;
  // Matching is by type alone: a new list with one string package displaces the string packages of
  // all languages, while packages of types it does not carry stay.
  BOOLEAN Replaced[kMaxPackagesPerList] = {};
  for (UINTN Index = 0; Index < Record->PackageCount; ++Index) {
    const UINT8 Type = HiiPackageType(Record->Packages[Index].Bytes);
    for (UINTN New = 0; New < Incoming.PackageCount; ++New) {
      if (HiiPackageType(Incoming.Packages[New].Bytes) == Type) {
        Replaced[Index] = TRUE;
      }
    }
    Kept += !Replaced[Index];
  }
  // Checked before the record is touched, so a result that would not fit leaves the old list
  // whole.
  if (Kept + Incoming.PackageCount > kMaxPackagesPerList) {
    Core().ReleasePackages(Incoming);
    return EFI_OUT_OF_RESOURCES;
  }
  // Kept packages move down in place; Out never passes Index, so no unread entry is overwritten.
  // If the second of three is replaced, the third moves to index 1 and the new one goes to index
  // 2.
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Record->PackageCount; ++Index) {
    if (Replaced[Index]) {
      Core().FreeInternal(Record->Packages[Index].Bytes);
    } else {
      Record->Packages[Out++] = Record->Packages[Index];
    }
  }
  // The record takes over the new bytes, so Incoming must not be released afterwards.
  for (UINTN New = 0; New < Incoming.PackageCount; ++New) {
    Record->Packages[Out++] = Incoming.Packages[New];
  }
  Record->PackageCount = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                   EFI_HII_HANDLE *Handle) {
  DXE_INJECT(ListPackageLists);
  if (HandleBufferLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Found = 0;
  EFI_HII_HANDLE Matches[kMaxPackageLists];
  for (UINTN Index = 0; Index < kMaxPackageLists; ++Index) {
    PackageListRecord &List = Core().PackageListRecords()[Index];
    if (!List.InUse) {
      continue;
    }
    BOOLEAN Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (UINTN Package = 0; !Match && Package < List.PackageCount; ++Package) {
      Match = HiiPackageType(List.Packages[Package].Bytes) == PackageType;
    }
    if (Match) {
      Matches[Found++] = &List;
    }
  }
  if (Found == 0) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Found * sizeof(EFI_HII_HANDLE);
  // Lengths are in bytes, not handles: 3 lists need 24 bytes with 8-byte pointers. This test comes
  // before the null check, so a caller can ask for the size with length 0 and no buffer.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBytes(Handle, Matches, Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  DXE_INJECT(ExportPackageLists);
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null handle exports every list.
  PackageListRecord *Only = nullptr;
  if (Handle != nullptr) {
    Only = Core().FindPackageList(Handle);
    if (Only == nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  // This loop must pick the same lists as the writing loop below, or the export would not match
  // Needed. Nothing is written to Buffer unless the whole export fits.
  UINTN Needed = 0;
  for (UINTN Index = 0; Index < kMaxPackageLists; ++Index) {
    const PackageListRecord &List = Core().PackageListRecords()[Index];
    if (List.InUse && (Only == nullptr || Only == &List)) {
      Needed += ExportSize(List);
    }
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < kMaxPackageLists; ++Index) {
    const PackageListRecord &List = Core().PackageListRecords()[Index];
    if (List.InUse && (Only == nullptr || Only == &List)) {
      Out = ExportList(List, Out);
    }
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This,
                                       EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  DXE_INJECT(GetPackageListHandle);
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *Record = Core().FindPackageList(PackageListHandle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An unknown list is an invalid parameter, while EFI_NOT_FOUND means that the list was added
  // without a driver handle.
  if (Record->DriverHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = Record->DriverHandle;
  return EFI_SUCCESS;
}

// ---- String protocol ---------------------------------------------------------------------

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID *StringId, const CHAR8 *Language,
                            const CHAR16 *LanguageName, const CHAR16 *String,
                            const EFI_FONT_INFO *StringFontInfo) {
  DXE_INJECT(NewString);
  if (StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = Core().FindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // One id space for all languages of the list: the next id after the highest in use.
  UINTN Highest = 0;
  // With 5 ids in the English package and 3 in the French one, a new French string gets id 6, and
  // French ids 4 and 5 are left without text.
  if (!HighestStringId(*List, &Highest)) {
    return EFI_UNSUPPORTED;
  }
  if (Highest >= 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  PackageRecord *Package = FindStringPackage(*List, Language);
  if (Package == nullptr) {
    // A language the list does not have yet gets a string package of its own.
    if (List->PackageCount == kMaxPackagesPerList) {
      return EFI_OUT_OF_RESOURCES;
    }
    const UINTN TagSize = AsciiTextLength(Language) + 1;
    const UINTN HeaderBytes = kStringHeaderSize + TagSize;
    auto *Bytes = static_cast<UINT8 *>(Core().AllocateInternal(HeaderBytes + 1));
    if (Bytes == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Zeroing sets the last byte to EFI_HII_SIBT_END, so the new package holds no strings yet but
    // is already complete, as Decode requires.
    ZeroBytes(Bytes, HeaderBytes + 1);
    WritePackageHeader(Bytes, static_cast<UINT32>(HeaderBytes + 1), EFI_HII_PACKAGE_STRINGS);
    // The blocks start right where the header ends, after the tag and its terminator, so both
    // fields have the same value.
    Write32(Bytes + 4, static_cast<UINT32>(HeaderBytes));
    Write32(Bytes + 8, static_cast<UINT32>(HeaderBytes));
    CopyBytes(Bytes + kStringHeaderSize, Language, TagSize);
    Package = &List->Packages[List->PackageCount++];
    *Package = {Bytes, static_cast<UINT32>(HeaderBytes + 1)};
  }
  const EFI_STATUS Status = StoreString(*Package, Highest + 1, String);
  if (!EFI_ERROR(Status)) {
    *StringId = static_cast<EFI_STRING_ID>(Highest + 1);
  }
  return Status;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                            EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                            UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  DXE_INJECT(GetString);
  if (Language == nullptr || StringId == 0 || StringSize == nullptr || PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = Core().FindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  PackageRecord *Package = FindStringPackage(*List, Language);
  // EFI_INVALID_LANGUAGE means that the list has no package for the language, EFI_NOT_FOUND
  // further down that the package has no text for the id.
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  StringTable Table;
  if (!Decode(*Package, 0, &Table)) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (StringId > Table.Count || Table.Entries[StringId - 1].Text == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    const StringEntry &Entry = Table.Entries[StringId - 1];
    // Bytes with the terminator: "Hi" needs (2 + 1) * 2 = 6. When the buffer is short, the needed
    // size is returned and String may be null, which allows a query with size 0.
    const UINTN Needed = (Entry.Length + 1) * sizeof(CHAR16);
    if (*StringSize < Needed) {
      *StringSize = Needed;
      Status = EFI_BUFFER_TOO_SMALL;
    } else if (String == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      CopyBytes(String, Entry.Text, Entry.Length * sizeof(CHAR16));
      String[Entry.Length] = 0;
      *StringSize = Needed;
    }
  }
  Core().FreeInternal(Table.Entries);
  return Status;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                            const EFI_FONT_INFO *StringFontInfo) {
  DXE_INJECT(SetString);
  if (Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = Core().FindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  PackageRecord *Package = FindStringPackage(*List, Language);
  UINTN Highest = 0;
  // StringId 0 has to be refused because StoreString subtracts 1 from it. The limit is the highest
  // id of the whole list, so the package of this language may end before StringId; StoreString
  // then extends it.
  if (Package == nullptr || StringId == 0 || !HighestStringId(*List, &Highest) ||
      StringId > Highest) {
    return EFI_NOT_FOUND;
  }
  // An id that the list assigned may get its text in any of the list's languages.
  return StoreString(*Package, StringId, String);
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               CHAR8 *Languages, UINTN *LanguagesSize) {
  DXE_INJECT(GetLanguages);
  if (PackageList == nullptr || LanguagesSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = Core().FindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Starts at 1 for the terminator, and each tag after the first adds a separator: "en-US" and
  // "fr" give 1 + 5 + 3 = 9, the size of "en-US;fr" with its terminator.
  UINTN Needed = 1;
  UINTN Tags = 0;
  for (UINTN Index = 0; Index < List->PackageCount; ++Index) {
    if (HiiPackageType(List->Packages[Index].Bytes) != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    const CHAR8 *Tag = PackageLanguage(List->Packages[Index]);
    if (Tag != nullptr) {
      Needed += AsciiTextLength(Tag) + (Tags++ > 0);
    }
  }
  if (*LanguagesSize < Needed) {
    *LanguagesSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Languages == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Out = 0;
  // Has to pass over the same packages as the loop above, so that the text fills exactly Needed
  // bytes.
  for (UINTN Index = 0; Index < List->PackageCount; ++Index) {
    if (HiiPackageType(List->Packages[Index].Bytes) != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    const CHAR8 *Tag = PackageLanguage(List->Packages[Index]);
    if (Tag == nullptr) {
      continue;
    }
    if (Out > 0) {
      Languages[Out++] = ';';
    }
    const UINTN Length = AsciiTextLength(Tag);
    CopyBytes(Languages + Out, Tag, Length);
    Out += Length;
  }
  Languages[Out] = 0;
  *LanguagesSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                        EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                        CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Handle is compared with the slot addresses and not dereferenced, so null or a foreign pointer
// gives null.
PackageListRecord *DxeCore::FindPackageList(EFI_HII_HANDLE Handle) {
  return SlotAt(Lists, Handle);
}

const PackageListRecord *DxeCore::PackageList(EFI_HII_HANDLE Handle) const {
  return const_cast<DxeCore *>(this)->FindPackageList(Handle);
}

PackageListRecord *DxeCore::NewPackageListRecord() {
  return ClaimSlot(Lists);
}

// Takes slots of the table as well as the temporary record of UpdatePackageList. Clearing the
// whole record also resets InUse, which frees the slot, and PackageCount, so a second call frees
// nothing.
void DxeCore::ReleasePackages(PackageListRecord &List) {
  for (UINTN Index = 0; Index < List.PackageCount; ++Index) {
    FreeInternal(List.Packages[Index].Bytes);
  }
  List = {};
}

UINTN DxeCore::PackageListCount() const {
  UINTN Count = 0;
  for (const PackageListRecord &List : Lists) {
    Count += List.InUse;
  }
  return Count;
}

void FillHiiDatabase(EFI_HII_DATABASE_PROTOCOL &Database) {
  // Members of the protocol that are not set below stay null.
  ZeroBytes(&Database, sizeof(Database));
  Database.NewPackageList = NewPackageList;
  Database.RemovePackageList = RemovePackageList;
  Database.UpdatePackageList = UpdatePackageList;
  Database.ListPackageLists = ListPackageLists;
  Database.ExportPackageLists = ExportPackageLists;
  Database.GetPackageListHandle = GetPackageListHandle;
}

void FillHiiString(EFI_HII_STRING_PROTOCOL &Strings) {
  Strings.NewString = NewString;
  Strings.GetString = GetString;
  Strings.SetString = SetString;
  Strings.GetLanguages = GetLanguages;
  Strings.GetSecondaryLanguages = GetSecondaryLanguages;
}

}  // namespace dxe
