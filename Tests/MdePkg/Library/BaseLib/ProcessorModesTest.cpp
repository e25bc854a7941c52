// The processor-mode operations of the base library that the S3 resume uses: the stack
// switch, the 64-bit entry, IDT loading and CPUID leaves.
#include <Host/Machine/SimModes.h>
#include <Host/Testing/MachineTest.h>
#include <Keru/Processor.h>
#include <Library/PeiServicesLib.h>
#include <Library/X86ModesLib.h>

#include <vector>

namespace {

using keru::test::AssertionLine;

// A copy of a field of a packed record, for the comparison macros.
template <typename Type>
Type Field(Type Value) {
  return Value;
}
using sim::ScenarioEnd;

class ProcessorModesTest : public keru::test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::TheModes().Reset();
    Entries.clear();
    // Slot 0 records its entry and ends the trip; slot 1 records and returns.
    sim::TheModes().SetAgentHandler(0, [this](const sim::AgentEntry &Entry) {
      Entries.push_back(Entry);
      sim::EndScenario();
    });
    sim::TheModes().SetAgentHandler(
        1, [this](const sim::AgentEntry &Entry) { Entries.push_back(Entry); });
  }

  static SWITCH_STACK_ENTRY_POINT Agent(UINTN Slot) {
    return reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(sim::AgentEntryPoint(Slot));
  }

  std::vector<sim::AgentEntry> Entries;
  alignas(16) UINT8 Stack[4096];
};

TEST_F(ProcessorModesTest, SwitchStackEntersWithContextsAndStackBelowHomeArea) {
  void *Top = Stack + sizeof(Stack);
  auto Outcome = sim::RunScenario([&] {
    SwitchStack(Agent(0), reinterpret_cast<void *>(0x1111), reinterpret_cast<void *>(0x2222), Top);
  });
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Context1, 0x1111u);
  EXPECT_EQ(Entries[0].Context2, 0x2222u);
  // 32 bytes of home area, then the return address pushed by the call.
  EXPECT_EQ(Entries[0].StackPointer, reinterpret_cast<UINT64>(Top) - 40);
  EXPECT_EQ(Entries[0].Selectors.Cs, 0x38);  // no mode change
  ASSERT_EQ(sim::TheModes().Log().size(), 1u);
  EXPECT_EQ(sim::TheModes().Log()[0].Kind, sim::ModeAccess::StackSwitch);
  EXPECT_EQ(sim::TheModes().Log()[0].Stack, reinterpret_cast<UINT64>(Top));
}

TEST_F(ProcessorModesTest, SwitchStackStopsWhenTheEntryReturns) {
  auto Outcome =
      sim::RunScenario([&] { SwitchStack(Agent(1), nullptr, nullptr, Stack + sizeof(Stack)); });
  EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Outcome.Console,
            AssertionLine("MdePkg/Library/BaseLib/SwitchStack", 75, "((BOOLEAN)(0==1))"));
}

TEST_F(ProcessorModesTest, SwitchStackChecksEntryAndStack) {
  struct Case {
    bool NullEntry;
    UINTN StackOffset;  // from the aligned top; ~0 for a null stack
    UINTN Line;
    const char *Condition;
  };
  const Case Cases[] = {
      {true, 0, 58, "EntryPoint != ((void *) 0)"},
      {false, ~UINTN{0}, 59, "NewStack != ((void *) 0)"},
      {false, 8, 64, "((UINTN)NewStack & (16 - 1)) == 0"},
      {false, 4, 64, "((UINTN)NewStack & (16 - 1)) == 0"},
  };
  for (const Case &Each : Cases) {
    Machine().ClearConsole();
    void *NewStack =
        Each.StackOffset == ~UINTN{0} ? nullptr : Stack + sizeof(Stack) - 16 + Each.StackOffset;
    auto Outcome = sim::RunScenario(
        [&] { SwitchStack(Each.NullEntry ? nullptr : Agent(0), nullptr, nullptr, NewStack); });
    EXPECT_EQ(Outcome.End, ScenarioEnd::DeadLoop) << "the check of line " << Each.Line;
    EXPECT_EQ(Outcome.Console,
              AssertionLine("MdePkg/Library/BaseLib/SwitchStack", Each.Line, Each.Condition));
  }
  EXPECT_TRUE(Entries.empty());
}

TEST_F(ProcessorModesTest, EnablePaging64EntersThroughTheGivenCodeSelector) {
  UINT64 Top = reinterpret_cast<UINT64>(Stack + sizeof(Stack));
  auto Outcome =
      sim::RunScenario([&] { EnablePaging64(0x38, sim::AgentEntryPoint(0), 0xC1, 0xC2, Top); });
  EXPECT_EQ(Outcome.End, ScenarioEnd::EndedByAgent);
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Selectors.Cs, 0x38);
  EXPECT_EQ(Entries[0].Context1, 0xC1u);
  EXPECT_EQ(Entries[0].Context2, 0xC2u);
  EXPECT_EQ(Entries[0].StackPointer, Top - 40);
  ASSERT_EQ(sim::TheModes().Log().size(), 1u);
  EXPECT_EQ(sim::TheModes().Log()[0].Kind, sim::ModeAccess::LongModeEntry);
  EXPECT_EQ(sim::TheModes().Log()[0].Register, 0x38u);
}

TEST_F(ProcessorModesTest, EnablePaging64ChecksAndNeverReturns) {
  UINT64 Top = reinterpret_cast<UINT64>(Stack + sizeof(Stack));
  auto NoEntry = sim::RunScenario([&] { EnablePaging64(0x38, 0, 0, 0, Top); });
  EXPECT_EQ(NoEntry.Console,
            AssertionLine("MdePkg/Library/BaseLib/X86EnablePaging64", 62, "EntryPoint != 0"));
  Machine().ClearConsole();
  auto NoStack = sim::RunScenario([&] { EnablePaging64(0x38, sim::AgentEntryPoint(0), 0, 0, 0); });
  EXPECT_EQ(NoStack.Console,
            AssertionLine("MdePkg/Library/BaseLib/X86EnablePaging64", 63, "NewStack != 0"));
  EXPECT_TRUE(Entries.empty());
  // A routine that comes back finds no caller: the module stops.
  Machine().ClearConsole();
  auto Returned =
      sim::RunScenario([&] { EnablePaging64(0x38, sim::AgentEntryPoint(1), 0, 0, Top); });
  EXPECT_EQ(Returned.End, ScenarioEnd::DeadLoop);
  EXPECT_EQ(Entries.size(), 1u);
}

TEST_F(ProcessorModesTest, WriteIdtRegisterLoadsTheImageAndChecksItsAddress) {
  const IdtRecord Idtr = {0x1FF, 0x7F001000};
  WriteIdtRegister(&Idtr);
  const UINT64 Base = Machine().Idtr.Base;
  const UINT16 Limit = Machine().Idtr.Limit;
  EXPECT_EQ(Base, 0x7F001000u);
  EXPECT_EQ(Limit, 0x1FF);
  EXPECT_DEAD_LOOP_WITH(
      WriteIdtRegister(nullptr),
      AssertionLine("MdePkg/Library/BaseLib/X86WriteIdtr", 37, "Idtr != ((void *) 0)"));
}

TEST_F(ProcessorModesTest, IdtRegisterImagesAreCheckedForNull) {
  const IdtRecord Loaded = {0x0FF, 0x7F002000};
  LoadIdtRegister(&Loaded);
  IdtRecord Stored = {};
  ReadIdtRegister(&Stored);
  EXPECT_EQ(Field(Stored.Base), 0x7F002000u);
  EXPECT_EQ(Field(Stored.Limit), 0x0FF);
  EXPECT_DEAD_LOOP_WITH(
      ReadIdtRegister(nullptr),
      AssertionLine("MdePkg/Library/BaseLib/X86ReadIdtr", 37, "Idtr != ((void *) 0)"));

  // A debugger that lets either check go gets no access through the null record: the
  // register keeps the table it had.
  Machine().ReleaseDeadLoop = true;
  Machine().DeadLoops = 0;
  Machine().ClearLog();
  ReadIdtRegister(nullptr);
  WriteIdtRegister(nullptr);
  EXPECT_EQ(Machine().DeadLoops, 2u);
  EXPECT_EQ(Machine().CountAccesses(sim::Access::IdtStore), 0u);
  EXPECT_EQ(Machine().CountAccesses(sim::Access::IdtLoad), 0u);
  EXPECT_EQ(Field(Machine().Idtr.Base), 0x7F002000u);
}

TEST_F(ProcessorModesTest, ReadCpuidStoresOnlyWhereAsked) {
  Machine().SetCpuid(1, 0, {0x11, 0x22, 0x33, 0x44});
  Machine().SetCpuid(0xB, 1, {0x55, 0x66, 0x77, 0x88});
  UINT32 Eax = 0;
  UINT32 Edx = 0;
  EXPECT_EQ(ReadCpuid(1, &Eax, nullptr, nullptr, &Edx), 1u);
  EXPECT_EQ(Eax, 0x11u);
  EXPECT_EQ(Edx, 0x44u);
  UINT32 Ebx = 0;
  UINT32 Ecx = 0;
  EXPECT_EQ(ReadCpuidSubleaf(0xB, 1, nullptr, &Ebx, &Ecx, nullptr), 0xBu);
  EXPECT_EQ(Ebx, 0x66u);
  EXPECT_EQ(Ecx, 0x77u);
  ASSERT_EQ(Machine().CountAccesses(sim::Access::Cpuid), 2u);
  EXPECT_EQ(Machine().Log()[1].Value, 1u);  // the sub-leaf went into ECX
}

}  // namespace
