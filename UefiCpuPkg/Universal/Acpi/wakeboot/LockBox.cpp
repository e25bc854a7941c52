// The restore side of the lock box store: find a lock box by name and copy its saved data
// back, into a caller's buffer or to its home address. The store itself is never changed
// beyond its signature.
#include "S3Resume.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

UINT64 FirstSlot = 0;
UINT64 EndOfSlots = 0;

namespace {

LockBoxStore *Store() {
  return reinterpret_cast<LockBoxStore *>(kLockBoxStoreAddress);
}

// The slot's name starts the slot; GuidEqual reads it at any alignment.
const EFI_GUID *SlotGuid(const LockBoxSlot *Slot) {
  static_assert(__builtin_offsetof(LockBoxSlot, Guid) == 0);
  return reinterpret_cast<const EFI_GUID *>(Slot);
}

void *AddressOf(UINT64 Address) {
  return reinterpret_cast<void *>(static_cast<UINTN>(Address));
}

// The lock box trace is verbose: a build whose debug mask leaves verbose messages out carries
// neither its texts nor its calls.
constexpr bool kTraceLockBoxes = (DebugLevelVerbose & EnabledDebugLevels) != 0;

}  // namespace

void InitializeLockBoxArea() {
  FirstSlot = kLockBoxStoreAddress + __builtin_offsetof(LockBoxStore, Slots);
  EndOfSlots = FirstSlot + kLockBoxSlotCount * sizeof(LockBoxSlot);
  // A store with another signature is taken as it is: only the signature is written.
  if (Store()->Signature != kLockBoxStoreSignature) {
    Store()->Signature = kLockBoxStoreSignature;
  }
}

LockBoxSlot *FindLockBoxSlot(const EFI_GUID *Guid) {
  for (UINT64 Address = FirstSlot; Address < EndOfSlots; Address += sizeof(LockBoxSlot)) {
    auto *Slot = static_cast<LockBoxSlot *>(AddressOf(Address));
    // Slots are used from the first on without gaps: a free slot ends the search.
    if (Slot->Size == 0 || GuidEqual(SlotGuid(Slot), Guid)) {
      return Slot;
    }
  }
  return nullptr;
}

EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, void *Buffer, UINTN *Length) {
  if constexpr (kTraceLockBoxes) {
    DEBUG_MESSAGE(DebugLevelVerbose, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer);
  }
  if ((Buffer == nullptr) != (Length == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  LockBoxSlot *Slot = FindLockBoxSlot(Guid);
  if (Slot == nullptr || Slot->Size == 0) {
    return EFI_NOT_FOUND;
  }
  void *Target;
  if (Buffer == nullptr) {
    if ((Slot->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return EFI_WRITE_PROTECTED;
    }
    Target = AddressOf(Slot->HomeAddress);
  } else {
    UINTN Room = *Length;
    *Length = Slot->Size;
    if (Room < Slot->Size) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Target = Buffer;
  }
  MemoryCopy(Target, AddressOf(Slot->SavedCopyAddress), Slot->Size);
  return EFI_SUCCESS;
}

void RestoreAllLockBoxInPlace() {
  for (UINT64 Address = FirstSlot; Address < EndOfSlots; Address += sizeof(LockBoxSlot)) {
    auto *Slot = static_cast<LockBoxSlot *>(AddressOf(Address));
    if (Slot->Size == 0) {
      return;
    }
    if ((Slot->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) {
      MemoryCopy(AddressOf(Slot->HomeAddress), AddressOf(Slot->SavedCopyAddress), Slot->Size);
      if constexpr (kTraceLockBoxes) {
        DEBUG_MESSAGE(DebugLevelVerbose, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace",
                      SlotGuid(Slot), AddressOf(Slot->HomeAddress));
      }
    }
  }
}
