// The lock box store: start-up, lookup and the two restore operations.
#include "WakebootTest.h"

#include <cstring>

namespace {

using keru::test::WakebootTest;
using s3::AddLockBox;
using s3::Store;

constexpr EFI_GUID kGuidA = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// Differs from kGuidA only in the last byte, 0xBC against 0xBB, so a comparison of fewer than 16
// bytes would confuse the two.
constexpr EFI_GUID kGuidB = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};

class LockBoxTest : public WakebootTest {
 protected:
  // Stands for the saved copy, with Home as its destination. No byte here is 0, so each copied
  // byte shows up in the zeroed Home.
  UINT8 Saved[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  UINT8 Home[16] = {};
};

TEST_F(LockBoxTest, StartUpWritesOnlyTheSignatureAndTheBounds) {
  s3::ResetStore(false, 0x5C);
  std::vector<UINT8> Before(sizeof(LockBoxStore));
  std::memcpy(Before.data(), &Store(), Before.size());
  FirstSlot = 0;
  EndOfSlots = 0;

  InitializeLockBoxArea();

  EXPECT_EQ(FirstSlot, 0x80600Cu);
  EXPECT_EQ(EndOfSlots, 0x806FDCu);
  EXPECT_SAME_BYTES(&Store(), "LBGS", 4);
  EXPECT_SAME_BYTES(reinterpret_cast<UINT8 *>(&Store()) + 4, Before.data() + 4, Before.size() - 4);
}

TEST_F(LockBoxTest, BufferAndLengthMustComeTogether) {
  // This lock box exists and may be restored in place, so only the mismatched arguments can cause
  // the refusals below. Home staying 0 shows that a half-given pair is not taken as a request to
  // restore in place.
  AddLockBox(kGuidA, Home, Saved, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  UINTN Length = 8;
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(&kGuidA, Home, nullptr), EFI_INVALID_PARAMETER);
  // Decided before the search: a name that is nowhere gives the same answer.
  EXPECT_EQ(RestoreLockBox(&kGuidB, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Home[0], 0);
}

TEST_F(LockBoxTest, CopyIntoBufferFollowsTheLengthRules) {
  struct Case {
    UINTN Room;
    EFI_STATUS Status;
    bool Copied;
  };
  for (const Case &Each : {Case{8, EFI_SUCCESS, true}, Case{16, EFI_SUCCESS, true},
                           Case{4, EFI_BUFFER_TOO_SMALL, false}}) {
    s3::ResetStore();
    AddLockBox(kGuidA, nullptr, Saved, 8, 0);
    UINT8 Buffer[16] = {};
    UINTN Length = Each.Room;
    SCOPED_TRACE("a buffer of " + std::to_string(Each.Room) + " bytes for a lock box of 8");
    EXPECT_EQ(RestoreLockBox(&kGuidA, Buffer, &Length), Each.Status);
    EXPECT_EQ(Length, 8u);
    if (Each.Copied) {
      EXPECT_SAME_BYTES(Buffer, Saved, 8);
    } else {
      EXPECT_EQ(Buffer[0], 0) << "nothing copied";
    }
    EXPECT_EQ(Buffer[8], 0) << "never more than Size";
  }
}

TEST_F(LockBoxTest, RestoreInPlaceNeedsTheAttribute) {
  AddLockBox(kGuidA, Home, Saved, 16, 0);
  AddLockBox(kGuidB, Home, Saved, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE | 0x6);
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Home[0], 0);
  EXPECT_EQ(RestoreLockBox(&kGuidB, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_SAME_BYTES(Home, Saved, 16);
}

TEST_F(LockBoxTest, SearchStopsAtTheFirstFreeSlot) {
  AddLockBox(kGuidB, Home, Saved, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  // Slot 1 free, slot 2 names kGuidA: out of reach.
  LockBoxSlot &Beyond = Store().Slots[2];
  std::memcpy(&Beyond.Guid, &kGuidA, sizeof(kGuidA));
  Beyond.HomeAddress = reinterpret_cast<UINT64>(Home);
  Beyond.SavedCopyAddress = reinterpret_cast<UINT64>(Saved);
  Beyond.Size = 16;
  Beyond.Attributes = LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_NOT_FOUND);
  // A failed search returns the free slot it stopped at, not nullptr, so a non-null result alone
  // does not mean that the name was found.
  EXPECT_EQ(FindLockBoxSlot(&kGuidA), &Store().Slots[1]);
}

TEST_F(LockBoxTest, NamesDifferingInTheLastByteAreDifferentLockBoxes) {
  AddLockBox(kGuidA, Home, Saved, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreLockBox(&kGuidB, nullptr, nullptr), EFI_NOT_FOUND);
}

TEST_F(LockBoxTest, DuplicateNames) {
  UINT8 Later[16] = {0xF0, 0xF1, 0xF2, 0xF3};
  AddLockBox(kGuidA, Home, Saved, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  // Same name and same home, different bytes. A lookup by name ends at the first match, while
  // restoring all handles each slot on its own, so the order of the slots decides what Home holds
  // at the end.
  AddLockBox(kGuidA, Home, Later, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Home[0], 1);  // the earlier one
  std::memset(Home, 0, sizeof(Home));
  RestoreAllLockBoxInPlace();
  EXPECT_EQ(Home[0], 0xF0);  // both, earlier first
}

TEST_F(LockBoxTest, RestoreAllSkipsLockBoxesNotRestorableInPlace) {
  UINT8 OtherHome[4] = {};
  AddLockBox(kGuidA, OtherHome, Saved, 4, 0);
  AddLockBox(kGuidB, Home, Saved, 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  RestoreAllLockBoxInPlace();
  EXPECT_EQ(OtherHome[0], 0);
  EXPECT_SAME_BYTES(Home, Saved, 16);
  EXPECT_TRUE(Console().empty());  // the per-lock-box lines are verbose
}

TEST_F(LockBoxTest, FullStoreEndsAtTheLastSlot) {
  for (UINTN Index = 0; Index < kLockBoxSlotCount; ++Index) {
    EFI_GUID Name = kGuidA;
    Name.Data1 = static_cast<UINT32>(Index);
    AddLockBox(Name, Home, Saved, static_cast<UINT32>(Index % 16 + 1),
               LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  }
  // Just past the store, the page holds what would be a slot for kGuidB (up to its Size).
  auto *Past = reinterpret_cast<UINT8 *>(&Store()) + sizeof(LockBoxStore);
  std::memcpy(Past, &kGuidB, sizeof(kGuidB));
  const UINT64 SavedAddress = reinterpret_cast<UINT64>(Saved);
  std::memcpy(Past + 24, &SavedAddress, sizeof(SavedAddress));
  const UINT32 Size = 4;
  std::memcpy(Past + 32, &Size, sizeof(Size));
  EFI_GUID Last = kGuidA;
  Last.Data1 = kLockBoxSlotCount - 1;
  EXPECT_EQ(FindLockBoxSlot(&Last), &Store().Slots[kLockBoxSlotCount - 1]);
  EXPECT_EQ(FindLockBoxSlot(&kGuidB), nullptr);
  UINT8 Buffer[4] = {};
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kGuidB, Buffer, &Length), EFI_NOT_FOUND);
  RestoreAllLockBoxInPlace();  // all 92, and not one slot further
  EXPECT_SAME_BYTES(Home, Saved, 16);
}

TEST_F(LockBoxTest, AllZeroStoreHoldsNothing) {
  s3::ResetStore(false, 0);
  // Start-up adds the signature but no lock box, so the first slot is still all zero and counts as
  // free: both lookups end there and the restore of all has nothing to copy.
  InitializeLockBoxArea();
  UINT64 Holder = 0;
  UINTN Length = sizeof(Holder);
  EXPECT_EQ(RestoreLockBox(&S3ContextAddressGuid, &Holder, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(RestoreLockBox(&S3ContextGuid, nullptr, nullptr), EFI_NOT_FOUND);
  RestoreAllLockBoxInPlace();
  EXPECT_EQ(Holder, 0u);
}

}  // namespace
