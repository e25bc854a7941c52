// The processor-mode operations on the simulated machine, the agent entries and the
// scenario frame (see SimModes.h).
#include "SimModes.h"

#include "SimMachine.h"

#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

// Callee-saved registers of the System V convention plus the resume point: enough to come
// back into RunScenario from any stack.
struct ScenarioContext {
  UINT64 Rbx;
  UINT64 Rbp;
  UINT64 R12;
  UINT64 R13;
  UINT64 R14;
  UINT64 R15;
  UINT64 Rsp;
  UINT64 Rip;
};

namespace {

ScenarioContext gScenario;
bool gScenarioActive = false;
ScenarioOutcome gOutcome;

inline constexpr UINTN kAgentStackSize = 64 * 1024;
alignas(16) UINT8 gAgentStacks[kAgentSlots][kAgentStackSize];

void PrepareAgentStacks();

// Under AddressSanitizer: frames that never return (abandoned by a hand-off or by the end of
// a scenario) leave their redzones poisoned, and later frames on the same memory would trip
// over them. Every stack is therefore cleared of poison before code runs on it again. The
// macros are empty in a build without the sanitizer.
constexpr UINTN kStackCleanDepth = 32 * 1024;

void CleanStackBelow(UINT64 Top, UINTN Depth) {
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(Top - Depth), Depth);
  (void)Top;
  (void)Depth;
}

}  // namespace
}  // namespace sim

extern "C" {
// Returns 0 when saving, 1 when resumed by keru_sim_context_resume.
__attribute__((returns_twice)) int keru_sim_context_save(sim::ScenarioContext *Context);
// Does not return; see EndScenario for why it is not marked so.
void keru_sim_context_resume(sim::ScenarioContext *Context);
// System V: RDI EntryPoint, RSI Context1, RDX Context2, RCX NewStack.
void keru_sim_switch_stack_call(UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                                UINT64 NewStack);
// Top of each agent slot's private stack, read by the agent entries.
UINT64 keru_sim_agent_stack_tops[sim::kAgentSlots];
void EFIAPI keru_sim_agent_dispatch(UINT64 Slot, UINT64 Context1, UINT64 Context2,
                                    UINT64 StackPointer);
void keru_sim_agent_entry_0();
void keru_sim_agent_entry_1();
void keru_sim_agent_entry_2();
void keru_sim_agent_entry_3();
void keru_sim_agent_entry_4();
void keru_sim_agent_entry_5();
void keru_sim_agent_entry_6();
void keru_sim_agent_entry_7();
}

// The trampolines. keru_sim_switch_stack_call keeps its frame pointer in RBP (callee-saved
// in both conventions) and describes it in its unwind information, so an exception thrown
// by code running on the new stack unwinds back through it to the caller's frames.
__asm__(R"(
    .pushsection .text
    .p2align 4
    .globl keru_sim_context_save
    .type keru_sim_context_save, @function
keru_sim_context_save:
    .cfi_startproc
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %r12, 16(%rdi)
    movq %r13, 24(%rdi)
    movq %r14, 32(%rdi)
    movq %r15, 40(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 48(%rdi)
    movq (%rsp), %rax
    movq %rax, 56(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size keru_sim_context_save, .-keru_sim_context_save

    .p2align 4
    .globl keru_sim_context_resume
    .type keru_sim_context_resume, @function
keru_sim_context_resume:
    .cfi_startproc
    movq 0(%rdi), %rbx
    movq 8(%rdi), %rbp
    movq 16(%rdi), %r12
    movq 24(%rdi), %r13
    movq 32(%rdi), %r14
    movq 40(%rdi), %r15
    movq 48(%rdi), %rsp
    movl $1, %eax
    jmpq *56(%rdi)
    .cfi_endproc
    .size keru_sim_context_resume, .-keru_sim_context_resume

    .p2align 4
    .globl keru_sim_switch_stack_call
    .type keru_sim_switch_stack_call, @function
keru_sim_switch_stack_call:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdi, %rax
    leaq -32(%rcx), %rsp
    movq %rsi, %rcx
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size keru_sim_switch_stack_call, .-keru_sim_switch_stack_call

    .p2align 4
keru_sim_agent_common:
    movq %rsp, %r9
    movq %rdx, %r8
    movq %rcx, %rdx
    movl %eax, %ecx
    leaq keru_sim_agent_stack_tops(%rip), %r10
    movq (%r10,%rcx,8), %r10
    movq %r9, -8(%r10)
    leaq -48(%r10), %rsp
    callq keru_sim_agent_dispatch
    movq 40(%rsp), %rsp
    ret

    .macro KERU_AGENT_ENTRY n
    .p2align 4
    .globl keru_sim_agent_entry_\n
    .type keru_sim_agent_entry_\n, @function
keru_sim_agent_entry_\n:
    movl $\n, %eax
    jmp keru_sim_agent_common
    .size keru_sim_agent_entry_\n, .-keru_sim_agent_entry_\n
    .endm
    KERU_AGENT_ENTRY 0
    KERU_AGENT_ENTRY 1
    KERU_AGENT_ENTRY 2
    KERU_AGENT_ENTRY 3
    KERU_AGENT_ENTRY 4
    KERU_AGENT_ENTRY 5
    KERU_AGENT_ENTRY 6
    KERU_AGENT_ENTRY 7
    .popsection
)");

namespace sim {

Modes &TheModes() {
  static Modes Instance;
  static const bool Ready = (Instance.Reset(), true);
  (void)Ready;
  return Instance;
}

namespace {

void PrepareAgentStacks() {
  for (UINTN Slot = 0; Slot < kAgentSlots; ++Slot) {
    keru_sim_agent_stack_tops[Slot] =
        reinterpret_cast<UINT64>(gAgentStacks[Slot] + kAgentStackSize);
  }
}

}  // namespace

void Modes::Reset() {
  PrepareAgentStacks();
  State = {0x38, 0x30, 0x30, 0x30, 0x30, 0x30, 0};
  ModeLog.clear();
  for (auto &Handler : Handlers) {
    Handler = nullptr;
  }
}

void Modes::Record(ModeRecord Entry) {
  Entry.MachineLogPosition = TheMachine().Log().size();
  ModeLog.push_back(Entry);
}

void Modes::SetAgentHandler(UINTN Slot, AgentHandler Handler) {
  if (Slot >= kAgentSlots) {
    std::fprintf(stderr, "sim: agent slot %llu does not exist\n", Slot);
    std::abort();
  }
  Handlers[Slot] = std::move(Handler);
}

UINT64 AgentEntryPoint(UINTN Slot) {
  static void (*const Entries[kAgentSlots])() = {keru_sim_agent_entry_0, keru_sim_agent_entry_1,
                                                 keru_sim_agent_entry_2, keru_sim_agent_entry_3,
                                                 keru_sim_agent_entry_4, keru_sim_agent_entry_5,
                                                 keru_sim_agent_entry_6, keru_sim_agent_entry_7};
  if (Slot >= kAgentSlots) {
    std::fprintf(stderr, "sim: agent slot %llu does not exist\n", Slot);
    std::abort();
  }
  return reinterpret_cast<UINT64>(Entries[Slot]);
}

ScenarioOutcome RunScenario(const std::function<void()> &Body) {
  if (gScenarioActive) {
    std::fprintf(stderr, "sim: RunScenario does not nest\n");
    std::abort();
  }
  PrepareAgentStacks();
  gOutcome = {};
  gScenarioActive = true;
  // Only globals are used after a resume: the registers that held locals are restored from
  // the saved context, not from the state at the time of the jump.
  if (keru_sim_context_save(&gScenario) == 0) {
    try {
      Body();
      gOutcome.End = ScenarioEnd::Returned;
    } catch (const DeadLoopReached &Stop) {
      gOutcome.End = ScenarioEnd::DeadLoop;
      gOutcome.Console = Stop.Console;
    }
  }
  gScenarioActive = false;
  CleanStackBelow(reinterpret_cast<UINT64>(__builtin_frame_address(0)), 256 * 1024);
  return gOutcome;
}

void EndScenario() {
  if (!gScenarioActive) {
    std::fprintf(stderr, "sim: an agent ended a scenario outside RunScenario\n");
    std::abort();
  }
  if (gOutcome.End == ScenarioEnd::Returned) {
    gOutcome.End = ScenarioEnd::EndedByAgent;
  }
  // Frames unwound on a stack the sanitizer does not know keep their poison; the code that
  // runs next on this memory must not see it.
  CleanStackBelow(reinterpret_cast<UINT64>(__builtin_frame_address(0)), 64 * 1024);
  keru_sim_context_resume(&gScenario);
  __builtin_unreachable();
}

void FarCallOnStack(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 Stack) {
  TheModes().Record(
      {ModeAccess::AgentFarCall, CodeSelector, 0, EntryPoint, Context1, Context2, Stack, 0});
  TheModes().State.Cs = CodeSelector;
  CleanStackBelow(Stack, kStackCleanDepth);
  keru_sim_switch_stack_call(EntryPoint, Context1, Context2, Stack);
}

}  // namespace sim

extern "C" void EFIAPI keru_sim_agent_dispatch(UINT64 Slot, UINT64 Context1, UINT64 Context2,
                                               UINT64 StackPointer) {
  using namespace sim;
  // This frame sits at the top of the slot's stack; whatever ran below it before is gone.
  ASAN_UNPOISON_MEMORY_REGION(gAgentStacks[Slot], kAgentStackSize);
  const AgentEntry Entry{Slot,
                         Context1,
                         Context2,
                         StackPointer,
                         TheModes().State,
                         TheMachine().Idtr,
                         TheMachine().Gdtr,
                         TheMachine().InterruptsEnabled()};
  const AgentHandler &Handler = TheModes().Handler(Slot);
  if (!Handler) {
    EndScenario();
  }
  bool Stopped = false;
  try {
    Handler(Entry);
  } catch (const DeadLoopReached &Stop) {
    gOutcome.End = ScenarioEnd::DeadLoop;
    gOutcome.Console = Stop.Console;
    Stopped = true;
  } catch (...) {
    gOutcome.End = ScenarioEnd::Exception;
    Stopped = true;
  }
  // Leave the handler's catch block first, so that the exception is finished with.
  if (Stopped) {
    EndScenario();
  }
}

SIM_ANY_STACK UINT16 ReadCodeSelector() {
  using namespace sim;
  TheModes().Record({ModeAccess::CodeSelectorRead, 0, TheModes().State.Cs, 0, 0, 0, 0, 0});
  return TheModes().State.Cs;
}

SIM_ANY_STACK void ReloadDataSelectors(UINT16 Selector) {
  using namespace sim;
  UINT16 *Registers[] = {&TheModes().State.Ds, &TheModes().State.Es, &TheModes().State.Fs,
                         &TheModes().State.Gs, &TheModes().State.Ss};
  for (UINT64 Index = 0; Index < 5; ++Index) {
    *Registers[Index] = Selector;
    TheModes().Record({ModeAccess::DataSelectorLoad, Index, Selector, 0, 0, 0, 0, 0});
  }
}

SIM_ANY_STACK void WriteCr3(UINT64 Value) {
  using namespace sim;
  TheModes().State.Cr3 = Value;
  TheModes().Record({ModeAccess::Cr3Write, 0, Value, 0, 0, 0, 0, 0});
}

SIM_ANY_STACK void SwitchStackJump(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1,
                                   void *Context2, void *NewStack) {
  using namespace sim;
  TheModes().Record({ModeAccess::StackSwitch, 0, 0, reinterpret_cast<UINT64>(EntryPoint),
                     reinterpret_cast<UINT64>(Context1), reinterpret_cast<UINT64>(Context2),
                     reinterpret_cast<UINT64>(NewStack), 0});
  CleanStackBelow(reinterpret_cast<UINT64>(NewStack), kStackCleanDepth);
  keru_sim_switch_stack_call(reinterpret_cast<UINT64>(EntryPoint),
                             reinterpret_cast<UINT64>(Context1), reinterpret_cast<UINT64>(Context2),
                             reinterpret_cast<UINT64>(NewStack));
}

SIM_ANY_STACK void EnablePaging64Jump(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1,
                                      UINT64 Context2, UINT64 NewStack) {
  using namespace sim;
  TheModes().Record(
      {ModeAccess::LongModeEntry, CodeSelector, 0, EntryPoint, Context1, Context2, NewStack, 0});
  TheModes().State.Cs = CodeSelector;
  CleanStackBelow(NewStack, kStackCleanDepth);
  keru_sim_switch_stack_call(EntryPoint, Context1, Context2, NewStack);
}
