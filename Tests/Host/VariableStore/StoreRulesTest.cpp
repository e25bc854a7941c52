// The variable store's services on a simulated flash: UEFI's rules at the store, space,
// reclaim, and what survives a restart.
#include "StoreTestSupport.h"

#include <Uefi/SystemTable.h>
#include <gtest/gtest.h>

namespace keru::test {
namespace {

// Googletest builds a new fixture for each test, so every test has its own flash. Within a test,
// calling Store.Start() again acts as a reboot, because FlashStore keeps the same Flash and the
// store is read from it anew.
class StoreRulesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests can rely on a started
  // store.
  void SetUp() override { ASSERT_TRUE(Store.Start()) << Store.ReportText(); }
  FlashStore Store;
};

TEST_F(StoreRulesTest, ABlankDeviceIsFormattedAndVariablesSurviveARestart) {
  EXPECT_NE(Store.ReportText().find("blank device: formatting"), std::string::npos)
      << Store.ReportText();
  ASSERT_EQ(Store.Set("PlatformConfig", Value(1024)), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("Other", Value(7, 100), 3, kVendorB), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("PlatformConfig", Value(800)), EFI_SUCCESS);
  // Three records have been written by now, two for PlatformConfig and one for Other. Only the
  // newer PlatformConfig is live, hence the 2 variables and 1 obsolete record expected below.
  ASSERT_TRUE(Store.Start());
  // A clean store: the start reports only its figures.
  ASSERT_EQ(Store.Report.size(), 1u) << Store.ReportText();
  EXPECT_NE(Store.Report[0].find("2 variables, 1 obsolete records"), std::string::npos)
      << Store.Report[0];
  Bytes Data;
  UINT32 Attributes = 0;
  EXPECT_EQ(Store.Get("PlatformConfig", &Data, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(800));
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Store.Get("Other", &Data, &Attributes, kVendorB), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(7, 100));
  EXPECT_EQ(Attributes, 3u);
  // Name and vendor together identify a variable, so the right name under the other vendor finds
  // nothing.
  EXPECT_EQ(Store.Get("Other", &Data, nullptr, kVendorA), EFI_NOT_FOUND);
}

TEST_F(StoreRulesTest, SetVariableRefusesWhatUefiRefuses) {
  // Kept has to exist with attributes 7 before the table runs: the row that sets it with 3 is
  // refused only because of that difference.
  ASSERT_EQ(Store.Set("Kept", Value(1)), EFI_SUCCESS);
  const std::string Longest(varstore::kMaxNameLength, 'n');
  const Bytes Largest(varstore::kMaxDataSize, 0x5A);
  struct Case {
    const char *What;
    std::string Name;
    Bytes Data;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // The attributes are bit sums: non-volatile 1, boot service access 2, runtime access 4. So 5 is
  // runtime without boot services, 1 grants no access and counts as a delete even though data is
  // passed, and 0x47 adds a further bit to a valid 7. Both limits are tried from each side: the
  // exact limit passes, one character or byte more fails.
  const Case Cases[] = {
      {"empty name", "", Value(1), kNvBsRt, EFI_INVALID_PARAMETER},
      {"name past the limit", Longest + "n", Value(1), kNvBsRt, EFI_INVALID_PARAMETER},
      {"data past the limit", "Big", Bytes(varstore::kMaxDataSize + 1), kNvBsRt,
       EFI_INVALID_PARAMETER},
      {"runtime without boot services", "Rt", Value(1), 5, EFI_INVALID_PARAMETER},
      {"unknown attribute", "Odd", Value(1), 0x47, EFI_INVALID_PARAMETER},
      {"other attributes for an existing variable", "Kept", Value(2), 3, EFI_INVALID_PARAMETER},
      {"deleting a variable that is not there", "Absent", {}, kNvBsRt, EFI_NOT_FOUND},
      {"no access attribute deletes: absent", "Absent", Value(1), 1, EFI_NOT_FOUND},
      {"longest name", Longest, Value(1), kNvBsRt, EFI_SUCCESS},
      {"largest data", "Large", Largest, kNvBsRt, EFI_SUCCESS},
  };
  for (const Case &Each : Cases) {
    // Taken again for each row, because the rows that succeed do write. For a refused row, an
    // unchanged count shows that the request was turned down before it reached the flash.
    const UINT64 Before = Store.Flash.Steps();
    EXPECT_EQ(Store.Set(Each.Name, Each.Data, Each.Attributes), Each.Expected) << Each.What;
    if (EFI_ERROR(Each.Expected)) {
      EXPECT_EQ(Store.Flash.Steps(), Before) << Each.What << ": the flash was written";
    }
  }
  const CHAR16 Unterminated[varstore::kMaxNameLength + 8] = {
      u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
      u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
      u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
      u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
      u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  const UINT8 One = 1;
  // These calls bypass Set, which takes its name from c_str() and its size from a vector, and so
  // cannot pass a null name or a null data pointer with size 1.
  EXPECT_EQ(varstore::SetVariable(&Store.State, Unterminated, &kVendorA, kNvBsRt, 1, &One),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::SetVariable(&Store.State, u"Data", &kVendorA, kNvBsRt, 1, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::SetVariable(&Store.State, nullptr, &kVendorA, kNvBsRt, 1, &One),
            EFI_INVALID_PARAMETER);
  // Deleted first, the variable can come back with other attributes.
  EXPECT_EQ(Store.Delete("Kept"), EFI_SUCCESS);
  EXPECT_EQ(Store.Set("Kept", Value(2), 3), EFI_SUCCESS);
  Bytes Data;
  EXPECT_EQ(Store.Get(Longest, &Data), EFI_SUCCESS);
  EXPECT_EQ(Store.Get("Large", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Largest);
}

TEST_F(StoreRulesTest, GetVariableAnswersTheSizeItNeeds) {
  ASSERT_EQ(Store.Set("Sized", Value(3, 12)), EFI_SUCCESS);
  UINTN Size = 4;
  UINT8 Buffer[16] = {};
  // Four bytes are offered for a 12-byte value. The call must put the needed size in Size and
  // leave the buffer alone.
  EXPECT_EQ(varstore::GetVariable(&Store.State, u"Sized", &kVendorA, nullptr, &Size, Buffer),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(Buffer[0], 0) << "nothing copied on a short buffer";
  // Size is 12 after the previous call, so the space suffices and the null buffer itself is the
  // error. With a size of 0, as in FlashStore::Get, a null buffer is accepted as a question about
  // the size.
  EXPECT_EQ(varstore::GetVariable(&Store.State, u"Sized", &kVendorA, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  Size = sizeof(Buffer);
  UINT32 Attributes = 0;
  EXPECT_EQ(varstore::GetVariable(&Store.State, u"Sized", &kVendorA, &Attributes, &Size, Buffer),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(Bytes(Buffer, Buffer + 12), Value(3, 12));
  EXPECT_EQ(varstore::GetVariable(&Store.State, u"", &kVendorA, nullptr, &Size, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::GetVariable(&Store.State, u"Sized", &kVendorA, nullptr, nullptr, Buffer),
            EFI_INVALID_PARAMETER);
}

TEST_F(StoreRulesTest, GetNextVariableNameWalksEveryVariableOnce) {
  Contents Expected;
  for (UINT32 Index = 0; Index < 6; ++Index) {
    const std::string Name = "Var" + std::to_string(Index);
    // Even numbers go to vendor A and odd ones to vendor B. The changes below must name the
    // matching vendor: Var1 set under A would be a second variable, and Var2 deleted under B would
    // not be found.
    const EFI_GUID &Vendor = Index % 2 == 0 ? kVendorA : kVendorB;
    ASSERT_EQ(Store.Set(Name, Value(Index), kNvBsRt, Vendor), EFI_SUCCESS);
    Expected[{Name, Vendor.Data1}] = {kNvBsRt, Value(Index)};
  }
  // Updated and deleted variables: still each once, the deleted ones not at all.
  ASSERT_EQ(Store.Set("Var1", Value(11), kNvBsRt, kVendorB), EFI_SUCCESS);
  Expected[{"Var1", kVendorB.Data1}] = {kNvBsRt, Value(11)};
  ASSERT_EQ(Store.Delete("Var2", kVendorA), EFI_SUCCESS);
  Expected.erase({"Var2", kVendorA.Data1});
  // The same name under both vendors is two variables.
  ASSERT_EQ(Store.Set("Var0", Value(20), kNvBsRt, kVendorB), EFI_SUCCESS);
  Expected[{"Var0", kVendorB.Data1}] = {kNvBsRt, Value(20)};
  EXPECT_EQ(Store.List(), Expected);

  CHAR16 Name[16] = u"Var9";
  EFI_GUID Vendor = kVendorA;
  UINTN Size = sizeof(Name);
  EXPECT_EQ(varstore::GetNextVariableName(&Store.State, &Size, Name, &Vendor),
            EFI_INVALID_PARAMETER)
      << "a name that is not in the store";
  // Var0 does exist under vendor A, so the missing terminator within these 8 bytes is the reason
  // for the refusal.
  CHAR16 Full[4] = {u'V', u'a', u'r', u'0'};
  Size = sizeof(Full);
  EXPECT_EQ(varstore::GetNextVariableName(&Store.State, &Size, Full, &Vendor),
            EFI_INVALID_PARAMETER)
      << "a name not terminated within its buffer";
  // An empty name asks for the first variable. Every name stored here has four characters, so the
  // size needed is 5 * 2 = 10 bytes whichever variable comes first.
  CHAR16 Small[2] = {0, 0};
  Size = sizeof(Small);
  EXPECT_EQ(varstore::GetNextVariableName(&Store.State, &Size, Small, &Vendor),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u) << "\"Var0\" and its terminator";
  EXPECT_EQ(varstore::GetNextVariableName(&Store.State, nullptr, Small, &Vendor),
            EFI_INVALID_PARAMETER);
}

TEST_F(StoreRulesTest, AfterExitBootServicesOnlyRuntimeVariablesAreThere) {
  ASSERT_EQ(Store.Set("Boot", Value(1), 3), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("Run", Value(2), kNvBsRt), EFI_SUCCESS);
  // Setting the flag directly stands for ExitBootServices. From here on, a variable without the
  // runtime bit is hidden from reads and listings.
  Store.State.AtRuntime = true;
  Bytes Data;
  EXPECT_EQ(Store.Get("Boot", &Data), EFI_NOT_FOUND);
  EXPECT_EQ(Store.Get("Run", &Data), EFI_SUCCESS);
  const Contents Listed = Store.List();
  ASSERT_EQ(Listed.size(), 1u);
  EXPECT_EQ(Listed.begin()->first.first, "Run");
  EXPECT_EQ(Store.Set("Boot", Value(3), 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Set("NewBoot", Value(3), 3), EFI_INVALID_PARAMETER);
  // Delete passes attributes 7 although Boot was stored with 3. A hidden variable is treated as
  // absent, so the answer is not found rather than an attribute mismatch.
  EXPECT_EQ(Store.Delete("Boot"), EFI_NOT_FOUND);
  EXPECT_EQ(Store.Set("Run", Value(4)), EFI_SUCCESS);
  UINT64 Maximum, Remaining, Largest;
  EXPECT_EQ(varstore::QueryVariableInfo(&Store.State, 3, &Maximum, &Remaining, &Largest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::QueryVariableInfo(&Store.State, 7, &Maximum, &Remaining, &Largest),
            EFI_SUCCESS);
  // A failed write at runtime settles the flash without losing the runtime flag.
  Store.Flash.FailPrograms(0);
  EXPECT_EQ(Store.Set("Run", Value(5)), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Store.State.AtRuntime);
  // The failed write of 5 must leave the last successful value, 4, readable without a restart.
  EXPECT_EQ(Store.Get("Run", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(4));
  // Boot was hidden, not removed: clearing the flag is enough to bring it back.
  Store.State.AtRuntime = false;
  EXPECT_EQ(Store.Get("Boot", &Data), EFI_SUCCESS);
}

TEST_F(StoreRulesTest, QueryVariableInfoCountsWhatAReclaimFreesAsRemaining) {
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(varstore::QueryVariableInfo(&Store.State, 7, &Maximum, &Remaining, &Largest),
            EFI_SUCCESS);
  // Only one of the two equal areas holds live records at a time, so the maximum is half the
  // device less 32 bytes.
  EXPECT_EQ(Maximum, varstore::kPlatformFlashSize / 2 - 32);
  EXPECT_EQ(Remaining, Maximum);
  EXPECT_GE(Largest, varstore::kMaxDataSize);
  // "PlatformConfig": a 32-byte header, 30 bytes of name, 8 of data, padded to 72.
  ASSERT_EQ(Store.Set("PlatformConfig", Value(1)), EFI_SUCCESS);
  ASSERT_EQ(varstore::QueryVariableInfo(&Store.State, 7, &Maximum, &Remaining, &Largest),
            EFI_SUCCESS);
  EXPECT_EQ(Remaining, Maximum - 72);
  // Eight more updates leave nine records of 72 bytes, 648 in all, but only the newest 72 may
  // count as used.
  for (UINT32 Write = 2; Write < 10; ++Write) {
    ASSERT_EQ(Store.Set("PlatformConfig", Value(Write)), EFI_SUCCESS);
  }
  ASSERT_EQ(varstore::QueryVariableInfo(&Store.State, 7, &Maximum, &Remaining, &Largest),
            EFI_SUCCESS);
  EXPECT_EQ(Remaining, Maximum - 72) << "obsolete records count as free";
  EXPECT_EQ(varstore::QueryVariableInfo(&Store.State, 0, &Maximum, &Remaining, &Largest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::QueryVariableInfo(&Store.State, 5, &Maximum, &Remaining, &Largest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(varstore::QueryVariableInfo(&Store.State, 7, nullptr, &Remaining, &Largest),
            EFI_INVALID_PARAMETER);
}

TEST_F(StoreRulesTest, AFullStoreReclaimsWhenItCanAndLosesNothingWhenItCannot) {
  // Fill with 1 KiB variables until the store refuses one.
  Contents Expected;
  UINT32 Count = 0;
  // The loop ends only when space runs out; any other failure stops the test. The refused variable
  // is not added to Expected, so the comparison after the loop also shows that it left no trace.
  for (;; ++Count) {
    const std::string Name = "Fill" + std::to_string(Count);
    const EFI_STATUS Status = Store.Set(Name, Value(Count, 1024));
    if (Status == EFI_OUT_OF_RESOURCES) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    Expected[{Name, kVendorA.Data1}] = {kNvBsRt, Value(Count, 1024)};
  }
  EXPECT_GT(Count, 40u);
  EXPECT_EQ(Store.List(), Expected);
  UINT64 Maximum, Remaining, Largest;
  ASSERT_EQ(varstore::QueryVariableInfo(&Store.State, 7, &Maximum, &Remaining, &Largest),
            EFI_SUCCESS);
  // One more record would need a 32-byte header, at least 12 bytes of name and 1024 of data, 1068
  // before padding. Less than that remains, so the rewrites of Fill0 below cannot simply be
  // appended.
  EXPECT_LT(Remaining, 32u + 12 + 1024);
  // Rewriting a variable in a full store reclaims: the old record's space is reused.
  const UINT32 Before = Store.State.Generation;
  for (UINT32 Round = 0; Round < 3; ++Round) {
    ASSERT_EQ(Store.Set("Fill0", Value(100 + Round, 1024)), EFI_SUCCESS);
  }
  EXPECT_GT(Store.State.Generation, Before);
  Expected[{"Fill0", kVendorA.Data1}] = {kNvBsRt, Value(102, 1024)};
  EXPECT_EQ(Store.List(), Expected);
  // A deletion frees space that a reclaim makes usable.
  ASSERT_EQ(Store.Delete("Fill1"), EFI_SUCCESS);
  Expected.erase({"Fill1", kVendorA.Data1});
  // This record takes 32 + 18 + 1000 = 1050 bytes, padded to 1056, which fits in the 1072 that
  // Fill1 occupied.
  ASSERT_EQ(Store.Set("Newcomer", Value(5, 1000)), EFI_SUCCESS);
  Expected[{"Newcomer", kVendorA.Data1}] = {kNvBsRt, Value(5, 1000)};
  ASSERT_TRUE(Store.Start());
  EXPECT_EQ(Store.List(), Expected);
}

TEST_F(StoreRulesTest, RewritingTheSameValueWritesNothing) {
  ASSERT_EQ(Store.Set("Same", Value(9)), EFI_SUCCESS);
  // Counted after the first write, so the difference covers the repeated one alone.
  const UINT64 Before = Store.Flash.Steps();
  EXPECT_EQ(Store.Set("Same", Value(9)), EFI_SUCCESS);
  EXPECT_EQ(Store.Flash.Steps(), Before);
}

TEST_F(StoreRulesTest, ManyUpdatesGoThroughReclaimsAndKeepEveryVariable) {
  ASSERT_EQ(Store.Set("Steady", Value(42, 300), 3, kVendorB), EFI_SUCCESS);
  // Each number gives different data, so no update is skipped as unchanged: 2000 records of 72
  // bytes come to 144,000 bytes, which forces the reclaims checked below.
  for (UINT32 Write = 1; Write <= 2000; ++Write) {
    ASSERT_EQ(Store.Set("PlatformConfig", Value(Write)), EFI_SUCCESS) << Write;
  }
  EXPECT_GE(Store.State.Generation, 2u);
  ASSERT_TRUE(Store.Start());
  Bytes Data;
  EXPECT_EQ(Store.Get("PlatformConfig", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(2000));
  // Steady was written once, before the first reclaim, so it can only be here if each reclaim
  // carried it over.
  EXPECT_EQ(Store.Get("Steady", &Data, nullptr, kVendorB), EFI_SUCCESS);
  EXPECT_EQ(Data, Value(42, 300));
  EXPECT_EQ(Store.Flash.SequenceErrors(), 0u);
}

}  // namespace
}  // namespace keru::test
