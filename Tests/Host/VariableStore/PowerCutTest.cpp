// Power cuts at every step of every kind of write, littlefs's way: each case is run again
// for every N with the power gone at its N-th flash step (the step not made, or made
// halfway), then the store is started as the next boot starts it and checked: the variable
// holds its old value or its new one, every other variable is as it was, and the store goes
// on working. The start after a cut is itself cut at each of its own steps.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace keru::test {
namespace {

// A small device, so that a reclaim has few steps: two areas of 8 KiB.
constexpr UINT64 kSmallFlash = 16 * 1024;

struct CutCase {
  const char *Name;
  UINT64 FlashSize;
  std::function<void(FlashStore &)> Prepare;
  std::function<EFI_STATUS(FlashStore &)> Write;
  bool Reclaims;
};

void SomeVariables(FlashStore &Store) {
  ASSERT_TRUE(Store.Start());
  ASSERT_EQ(Store.Set("Steady", Value(42, 300), 3, kVendorB), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("PlatformConfig", Value(1024)), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("Other", Value(5, 40)), EFI_SUCCESS);
  ASSERT_EQ(Store.Set("PlatformConfig", Value(1025)), EFI_SUCCESS);
}

// After one reclaim already (the spare area is an old one that must be erased), updates until
// the next one needs another.
void NearlyFull(FlashStore &Store) {
  SomeVariables(Store);
  UINT32 Write = 2000;
  while (Store.State.Generation < 1 || Store.State.FreeOffset + 72 <= Store.State.AreaSize) {
    ASSERT_EQ(Store.Set("PlatformConfig", Value(Write++)), EFI_SUCCESS);
  }
}

const CutCase kCases[] = {
    {"update", varstore::kPlatformFlashSize, SomeVariables,
     [](FlashStore &Store) { return Store.Set("PlatformConfig", Value(1280)); }, false},
    {"new variable", varstore::kPlatformFlashSize, SomeVariables,
     [](FlashStore &Store) { return Store.Set("Fresh", Value(9, 20), 3); }, false},
    {"delete", varstore::kPlatformFlashSize, SomeVariables,
     [](FlashStore &Store) { return Store.Delete("Other"); }, false},
    {"update through a reclaim", kSmallFlash, NearlyFull,
     [](FlashStore &Store) { return Store.Set("PlatformConfig", Value(1280)); }, true},
    {"new variable through a reclaim", kSmallFlash, NearlyFull,
     [](FlashStore &Store) { return Store.Set("Fresh", Value(9, 20), 3); }, true},
};

// The store after a cut: started, holding Before or After exactly, and still writable.
void CheckAfterCut(FlashStore &Store, const Contents &Before, const Contents &After,
                   const std::string &Where) {
  ASSERT_TRUE(Store.Start()) << Where << "\n" << Store.ReportText();
  const Contents Now = Store.List();
  ASSERT_TRUE(Now == Before || Now == After) << Where << ": neither the old nor the new contents\n"
                                             << Store.ReportText();
}

void CheckWritable(FlashStore &Store, const std::string &Where) {
  ASSERT_EQ(Store.Set("PlatformConfig", Value(4242)), EFI_SUCCESS) << Where;
  ASSERT_TRUE(Store.Start());
  Bytes Data;
  ASSERT_EQ(Store.Get("PlatformConfig", &Data), EFI_SUCCESS) << Where;
  ASSERT_EQ(Data, Value(4242)) << Where;
}

TEST(PowerCutTest, EveryStepOfEveryWriteLeavesTheOldValueOrTheNew) {
  const auto Began = std::chrono::steady_clock::now();
  UINT64 Cuts = 0, RecoveryCuts = 0;
  for (const CutCase &Case : kCases) {
    FlashStore Prepared(Case.FlashSize);
    Case.Prepare(Prepared);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const Contents Before = Prepared.List();
    const Bytes Image = Prepared.Flash.Bytes();

    // The write without a cut: what it leaves, and how many steps it takes.
    FlashStore Whole(Case.FlashSize);
    Whole.Flash.Bytes() = Image;
    ASSERT_TRUE(Whole.Start());
    ASSERT_EQ(Whole.Flash.Steps(), 0u) << Case.Name << ": a clean store's start writes nothing";
    const UINT32 Generation = Whole.State.Generation;
    ASSERT_EQ(Case.Write(Whole), EFI_SUCCESS) << Case.Name;
    const UINT64 Steps = Whole.Flash.Steps();
    ASSERT_GT(Steps, 0u) << Case.Name;
    EXPECT_EQ(Whole.State.Generation != Generation, Case.Reclaims) << Case.Name;
    const Contents After = Whole.List();
    ASSERT_NE(After, Before) << Case.Name;

    for (UINT64 Step = 1; Step <= Steps; ++Step) {
      for (const bool Torn : {false, true}) {
        const std::string Where = std::string(Case.Name) + ", step " + std::to_string(Step) +
                                  " of " + std::to_string(Steps) + (Torn ? " (torn)" : "");
        FlashStore Cut(Case.FlashSize);
        Cut.Flash.Bytes() = Image;
        ASSERT_TRUE(Cut.Start());
        Cut.Flash.CutAt(Step, Torn);
        Case.Write(Cut);
        ASSERT_TRUE(Cut.Flash.PowerLost()) << Where;
        Cut.Flash.PowerOn();
        ++Cuts;
        const Bytes AfterCut = Cut.Flash.Bytes();
        CheckAfterCut(Cut, Before, After, Where);
        if (::testing::Test::HasFatalFailure()) {
          return;
        }
        const Contents Settled = Cut.List();
        const UINT64 RecoverySteps = Cut.Flash.Steps();
        // A second start after the repairs has nothing left to repair.
        const UINT64 Written = Cut.Flash.Steps();
        ASSERT_TRUE(Cut.Start());
        EXPECT_EQ(Cut.Flash.Steps(), Written) << Where << ": the second start wrote\n"
                                              << Cut.ReportText();
        CheckWritable(Cut, Where);

        // The start after the cut, cut at each of its own steps: the outcome stays.
        for (UINT64 Again = 1; Again <= RecoverySteps; ++Again) {
          FlashStore Twice(Case.FlashSize);
          Twice.Flash.Bytes() = AfterCut;
          Twice.Flash.CutAt(Again, Torn);
          Twice.Start();
          Twice.Flash.PowerOn();
          ++RecoveryCuts;
          ASSERT_TRUE(Twice.Start()) << Where << ", start cut at " << Again;
          ASSERT_EQ(Twice.List(), Settled) << Where << ", start cut at " << Again;
        }
      }
    }
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    std::printf("  %s: %llu steps, each cut twice\n", Case.Name,
                static_cast<unsigned long long>(Steps));
  }
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  std::printf("  %llu cuts in writes, %llu in the starts after them, %.2f s\n",
              static_cast<unsigned long long>(Cuts), static_cast<unsigned long long>(RecoveryCuts),
              Seconds);
}

TEST(PowerCutTest, EveryStepOfAFormatLeavesABlankStoreOrAnEmptyOne) {
  FlashStore Whole;
  ASSERT_TRUE(Whole.Start());
  const UINT64 Steps = Whole.Flash.Steps();
  ASSERT_GT(Steps, 0u);
  for (UINT64 Step = 1; Step <= Steps; ++Step) {
    for (const bool Torn : {false, true}) {
      FlashStore Cut;
      Cut.Flash.CutAt(Step, Torn);
      Cut.Start();
      ASSERT_TRUE(Cut.Flash.PowerLost()) << Step;
      Cut.Flash.PowerOn();
      ASSERT_TRUE(Cut.Start()) << "step " << Step << "\n" << Cut.ReportText();
      EXPECT_TRUE(Cut.List().empty()) << Step;
      CheckWritable(Cut, "format cut at step " + std::to_string(Step));
    }
  }
}

}  // namespace
}  // namespace keru::test
