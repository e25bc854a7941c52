// The lock box store: named copies of data saved before the sleep, at a fixed address that
// survives it. The saving side (an earlier boot) fills the store; wakeboot only reads it and
// copies data back.
#pragma once

#include <Uefi/BaseTypes.h>

inline constexpr UINT64 kLockBoxStoreAddress = 0x806000;
inline constexpr UINT32 kLockBoxStoreSignature = 0x5347424C;  // "LBGS"
inline constexpr UINTN kLockBoxSlotCount = 92;
// Bit 0 of Attributes: the lock box may be restored to its home address.
inline constexpr UINT64 LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE = 1;

// Packed: 44-byte slots without gaps, as the saving side lays them out.
#pragma pack(push, 1)

struct LockBoxSlot {
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS HomeAddress;
  EFI_PHYSICAL_ADDRESS SavedCopyAddress;
  UINT32 Size;  // 0 marks a free slot and ends the used part of the store
  UINT64 Attributes;
};

struct LockBoxStore {
  UINT32 Signature;
  UINT32 SavingSide[2];  // the saving side's; neither read nor written by wakeboot
  LockBoxSlot Slots[kLockBoxSlotCount];
};

#pragma pack(pop)

static_assert(sizeof(LockBoxSlot) == 44);
static_assert(__builtin_offsetof(LockBoxSlot, Guid) == 0);
static_assert(__builtin_offsetof(LockBoxSlot, HomeAddress) == 16);
static_assert(__builtin_offsetof(LockBoxSlot, SavedCopyAddress) == 24);
static_assert(__builtin_offsetof(LockBoxSlot, Size) == 32);
static_assert(__builtin_offsetof(LockBoxSlot, Attributes) == 36);
static_assert(__builtin_offsetof(LockBoxStore, Slots) == 12);
static_assert(kLockBoxStoreAddress + sizeof(LockBoxStore) == 0x806FDC);
