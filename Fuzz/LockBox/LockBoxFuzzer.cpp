// RestoreLockBox and RestoreAllLockBoxInPlace over an arbitrary lock box store.
//
// Input: one flag byte (bit 0: the store carries its signature), two bytes of buffer length
// for the restores into a buffer, then eight bytes per slot from slot 0 on: a name selector
// (0 to 3: one of four names, anything else: a name of its own), the home and saved-copy
// offsets (16 bits each) and the size (16 bits) inside a 4 KiB test area, and the attributes.
// Slots the input does not reach are free. Every address points inside the test area, and
// every range it names lies inside it.
//
// For each of the four names the restores run with one null argument, into a buffer of
// exactly the given length, and in place; then RestoreAllLockBoxInPlace. Each result, the
// buffer and the whole test area are compared with a model of the store's rules, and the
// store itself must be left as it was (only its signature may be written).
#include <Guid/LockBox.h>
#include <Library/BaseLib.h>
#include <UefiCpuPkg/Universal/Acpi/wakeboot/S3Resume.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kAreaSize = 4096;
constexpr EFI_GUID kNames[4] = {
    {0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}},
    {0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}},
    {0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}},
    {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

LockBoxStore &Store() {
  static auto *Mapped = [] {
    void *Page =
        mmap(reinterpret_cast<void *>(kLockBoxStoreAddress & ~UINT64{0xFFF}), 0x1000,
             PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Page == MAP_FAILED) {
      std::fprintf(stderr, "lockbox fuzz: cannot map the store page\n");
      std::abort();
    }
    return reinterpret_cast<LockBoxStore *>(kLockBoxStoreAddress);
  }();
  return *Mapped;
}

[[noreturn]] void Fail(const char *What, size_t Name) {
  std::fprintf(stderr, "lockbox fuzz: %s (name %zu)\n", What, Name);
  std::abort();
}

UINT16 Load16(const uint8_t *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// The store's rules: the slot that a search for Name ends at, or -1 past the last slot.
int FindSlot(const LockBoxStore &Image, const EFI_GUID &Name) {
  for (size_t Index = 0; Index < kLockBoxSlotCount; ++Index) {
    const LockBoxSlot &Slot = Image.Slots[Index];
    if (Slot.Size == 0 || std::memcmp(&Slot.Guid, &Name, sizeof(EFI_GUID)) == 0) {
      return static_cast<int>(Index);
    }
  }
  return -1;
}

UINT8 *Area;

size_t Offset(UINT64 Address) {
  return static_cast<size_t>(Address - reinterpret_cast<UINT64>(Area));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) {
    return 0;
  }
  // The test area: exactly its size, so that a copy beyond it is out of bounds.
  std::unique_ptr<UINT8[]> AreaBuffer(new UINT8[kAreaSize]);
  Area = AreaBuffer.get();
  for (size_t Index = 0; Index < kAreaSize; ++Index) {
    Area[Index] = static_cast<UINT8>(Index * 31 + 7);
  }

  LockBoxStore &Live = Store();
  std::memset(&Live, 0, sizeof(Live));
  Live.Signature = (Data[0] & 1) != 0 ? kLockBoxStoreSignature : 0x12345678;
  Live.SavingSide[0] = 0xA5A5A5A5;
  Live.SavingSide[1] = 0x5A5A5A5A;
  const UINTN BufferLength = Load16(Data + 1) % (kAreaSize + 1);
  const uint8_t *Cursor = Data + 3;
  for (size_t Index = 0; Index < kLockBoxSlotCount && Data + Size - Cursor >= 8;
       ++Index, Cursor += 8) {
    LockBoxSlot &Slot = Live.Slots[Index];
    if (Cursor[0] < 4) {
      Slot.Guid = kNames[Cursor[0]];
    } else {
      std::memset(&Slot.Guid, Cursor[0], sizeof(EFI_GUID));
    }
    const UINT32 Bytes = Load16(Cursor + 5) % (kAreaSize + 1);
    const size_t Home = Load16(Cursor + 1) % (kAreaSize - Bytes + 1);
    const size_t Saved = Load16(Cursor + 3) % (kAreaSize - Bytes + 1);
    Slot.HomeAddress = reinterpret_cast<UINT64>(Area + Home);
    Slot.SavedCopyAddress = reinterpret_cast<UINT64>(Area + Saved);
    Slot.Size = Bytes;
    Slot.Attributes = Cursor[7];
  }

  InitializeLockBoxArea();
  if (Live.Signature != kLockBoxStoreSignature) {
    Fail("the signature was not written", 0);
  }
  const LockBoxStore Image = Live;

  for (size_t Name = 0; Name < 4; ++Name) {
    UINTN Length = BufferLength;
    UINT8 Byte = 0;
    if (RestoreLockBox(&kNames[Name], nullptr, &Length) != EFI_INVALID_PARAMETER ||
        RestoreLockBox(&kNames[Name], &Byte, nullptr) != EFI_INVALID_PARAMETER) {
      Fail("one null argument of two is not refused", Name);
    }
    const int Found = FindSlot(Image, kNames[Name]);
    const bool Exists = Found >= 0 && Image.Slots[Found].Size != 0;

    // Into a buffer of exactly BufferLength bytes.
    std::unique_ptr<UINT8[]> Buffer(new UINT8[BufferLength == 0 ? 1 : BufferLength]);
    std::vector<UINT8> Before(Area, Area + kAreaSize);
    Length = BufferLength;
    EFI_STATUS Status = RestoreLockBox(&kNames[Name], Buffer.get(), &Length);
    if (!Exists) {
      if (Status != EFI_NOT_FOUND || Length != BufferLength) {
        Fail("a missing lock box is not EFI_NOT_FOUND with the length untouched", Name);
      }
    } else {
      const LockBoxSlot &Slot = Image.Slots[Found];
      if (Length != Slot.Size) {
        Fail("the length does not report the lock box size", Name);
      }
      if (BufferLength < Slot.Size) {
        if (Status != EFI_BUFFER_TOO_SMALL) {
          Fail("a short buffer is not EFI_BUFFER_TOO_SMALL", Name);
        }
      } else if (Status != EFI_SUCCESS ||
                 std::memcmp(Buffer.get(), &Before[Offset(Slot.SavedCopyAddress)], Slot.Size) !=
                     0) {
        Fail("the buffer does not hold the saved copy", Name);
      }
    }
    if (std::memcmp(Area, Before.data(), kAreaSize) != 0) {
      Fail("a restore into a buffer changed the test area", Name);
    }

    // In place.
    Status = RestoreLockBox(&kNames[Name], nullptr, nullptr);
    std::vector<UINT8> Expected = Before;
    if (!Exists) {
      if (Status != EFI_NOT_FOUND) {
        Fail("a missing lock box is not EFI_NOT_FOUND in place", Name);
      }
    } else if ((Image.Slots[Found].Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      if (Status != EFI_WRITE_PROTECTED) {
        Fail("a lock box without RestoreInPlace is not EFI_WRITE_PROTECTED", Name);
      }
    } else {
      const LockBoxSlot &Slot = Image.Slots[Found];
      std::memmove(&Expected[Offset(Slot.HomeAddress)], &Before[Offset(Slot.SavedCopyAddress)],
                   Slot.Size);
      if (Status != EFI_SUCCESS) {
        Fail("a restore in place failed", Name);
      }
    }
    if (std::memcmp(Area, Expected.data(), kAreaSize) != 0) {
      Fail("the test area differs from the restore in place", Name);
    }
  }

  // Every lock box marked for it goes home, slot by slot, in store order.
  std::vector<UINT8> Expected(Area, Area + kAreaSize);
  for (size_t Index = 0; Index < kLockBoxSlotCount && Image.Slots[Index].Size != 0; ++Index) {
    const LockBoxSlot &Slot = Image.Slots[Index];
    if ((Slot.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) {
      std::memmove(&Expected[Offset(Slot.HomeAddress)], &Expected[Offset(Slot.SavedCopyAddress)],
                   Slot.Size);
    }
  }
  RestoreAllLockBoxInPlace();
  if (std::memcmp(Area, Expected.data(), kAreaSize) != 0) {
    Fail("RestoreAllLockBoxInPlace left the test area otherwise", 4);
  }
  if (std::memcmp(&Live, &Image, sizeof(Image)) != 0) {
    Fail("the store was changed", 4);
  }
  return 0;
}
