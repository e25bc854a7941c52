#include "Machine/FwCfg.h"

#include "Machine/Machine.h"
#include "Machine/Memory.h"

namespace keru::platform {
namespace {

// FWCfgDmaAccess: every field big-endian.
struct alignas(16) DmaAccess {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
};
static_assert(sizeof(DmaAccess) == 16);

constexpr UINT32 kDmaError = 0x01;
constexpr UINT32 kDmaRead = 0x02;
constexpr UINT32 kDmaSelect = 0x08;

// A directory entry: size, select, reserved (big-endian), then the NUL-padded name.
struct FileEntry {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  char Name[56];
};
static_assert(sizeof(FileEntry) == 64);

UINT32 Swap32(UINT32 Value) {
  return __builtin_bswap32(Value);
}
UINT16 Swap16(UINT16 Value) {
  return __builtin_bswap16(Value);
}

constinit DmaAccess mAccess = {};

bool SameName(const char *Left, const char *Right, UINTN Limit) {
  for (UINTN Index = 0; Index < Limit; Index++) {
    if (Left[Index] != Right[Index]) {
      return false;
    }
    if (Left[Index] == '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FwCfgPresent() {
  PortWrite16(kFwCfgSelectorPort, kFwCfgSignature);
  char Signature[4];
  for (char &Byte : Signature) {
    Byte = (char)PortRead8(kFwCfgDataPort);
  }
  if (!SameBytes(Signature, "QEMU", 4)) {
    return false;
  }
  PortWrite16(kFwCfgSelectorPort, kFwCfgId);
  return (PortRead8(kFwCfgDataPort) & 0x02) != 0;
}

bool FwCfgRead(UINT16 Select, void *Destination, UINT32 Size) {
  mAccess.Control = Swap32((UINT32)Select << 16 | kDmaSelect | kDmaRead);
  mAccess.Length = Swap32(Size);
  mAccess.Address = __builtin_bswap64((UINT64)Destination);
  const UINT64 Address = (UINT64)&mAccess;
  // Writing the low half starts the transfer; the device finishes it before the write ends.
  PortWrite32(kFwCfgDmaPort, Swap32((UINT32)(Address >> 32)));
  PortWrite32(kFwCfgDmaPort + 4, Swap32((UINT32)Address));
  while ((Swap32(*(volatile UINT32 *)&mAccess.Control) & ~kDmaError) != 0) {
  }
  return (Swap32(*(volatile UINT32 *)&mAccess.Control) & kDmaError) == 0;
}

bool FwCfgFind(const char *Name, FwCfgFile *File) {
  UINT32 Count = 0;
  if (!FwCfgRead(kFwCfgFileDirectory, &Count, sizeof(Count))) {
    return false;
  }
  Count = Swap32(Count);
  // The directory is read from its start each time: the count, then the entries.
  static FileEntry Entries[128];
  if (Count > sizeof(Entries) / sizeof(Entries[0])) {
    Count = sizeof(Entries) / sizeof(Entries[0]);
  }
  static UINT8 Directory[4 + sizeof(Entries)];
  if (!FwCfgRead(kFwCfgFileDirectory, Directory, 4 + Count * sizeof(FileEntry))) {
    return false;
  }
  CopyBytes(Entries, Directory + 4, Count * sizeof(FileEntry));
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (SameName(Entries[Index].Name, Name, sizeof(Entries[Index].Name))) {
      File->Select = Swap16(Entries[Index].Select);
      File->Size = Swap32(Entries[Index].Size);
      return true;
    }
  }
  return false;
}

UINT64 FwCfgRamBytes() {
  UINT64 Bytes = 0;
  FwCfgRead(kFwCfgRamSize, &Bytes, sizeof(Bytes));
  return Bytes;
}

}  // namespace keru::platform
