// Processor modes of the simulated machine: segment registers, CR3, real stack switches into
// outside agents, and the scenario frame that lets such a one-way trip end inside a test.
//
// How a hand-off runs in the host build
// -------------------------------------
// SwitchStackJump and EnablePaging64Jump (Keru/Processor.h) really load the new stack
// pointer and call the entry point in the UEFI convention, from a small assembly trampoline.
// The outside agents (the SMM resume routine, the boot script executor, the operating
// system's waking vectors) are agent slots: AgentEntryPoint(Slot) is the address of a tiny
// assembly entry that captures RCX, RDX and RSP exactly as the agent's first instruction
// sees them, together with the selectors, CR3, IDTR, GDTR and the interrupt flag, and then
// runs the slot's handler on the slot's own 64 KiB stack (so that an agent entered on the
// 128-byte stack of a waking vector does not overwrite the frames of its caller).
//
// A handler chooses how the trip goes on:
//   - return: the agent entry returns to whoever called it (a "misbehaving" agent);
//   - EndScenario(): the trip is over; control goes back to RunScenario, which returns to
//     the test (the frames in between are abandoned, as on the real machine);
//   - FarCallOnStack(): continue the firmware flow the way an agent does (the executor
//     calling ReturnEntryPoint on ReturnStackPointer); should that flow reach DeadLoop, the
//     agent entry catches DeadLoopReached and ends the scenario with the console text.
// A slot without handler records nothing and ends the scenario at once.
//
// Everything between RunScenario and the end is abandoned without unwinding, so bodies and
// handlers keep no objects with destructors alive across a hand-off. Under AddressSanitizer
// the memory of abandoned frames is cleared of poison before it is used as stack again.
#pragma once

#include <Keru/Processor.h>
#include <Keru/X86.h>

#include <functional>
#include <string>
#include <vector>

namespace sim {

struct SelectorState {
  UINT16 Cs;
  UINT16 Ds;
  UINT16 Es;
  UINT16 Fs;
  UINT16 Gs;
  UINT16 Ss;
  UINT64 Cr3;
};

enum class ModeAccess {
  CodeSelectorRead,  // Value: CS
  DataSelectorLoad,  // Register: 0 DS, 1 ES, 2 FS, 3 GS, 4 SS; Value: selector
  Cr3Write,          // Value: CR3
  StackSwitch,       // SwitchStackJump: Target, Context1, Context2, Stack
  LongModeEntry,     // EnablePaging64Jump: Register = code selector, Target, contexts, Stack
  AgentFarCall,      // an agent continued the flow: Register = CS, Target, contexts, Stack
};

enum DataSegment : UINT64 { SegmentDs = 0, SegmentEs, SegmentFs, SegmentGs, SegmentSs };

struct ModeRecord {
  ModeAccess Kind;
  UINT64 Register;
  UINT64 Value;
  UINT64 Target;
  UINT64 Context1;
  UINT64 Context2;
  UINT64 Stack;
  // Number of entries of the machine's access log at the time, so that mode accesses can be
  // placed among port, MSR, interrupt-flag and descriptor-table accesses.
  UINTN MachineLogPosition;
};

// What an agent's first instruction observes.
struct AgentEntry {
  UINTN Slot;
  UINT64 Context1;      // RCX
  UINT64 Context2;      // RDX
  UINT64 StackPointer;  // RSP: the return address lies here, the home area above it
  SelectorState Selectors;
  IdtRecord Idtr;
  GdtRecord Gdtr;
  bool InterruptsEnabled;
};

using AgentHandler = std::function<void(const AgentEntry &Entry)>;

inline constexpr UINTN kAgentSlots = 8;

enum class ScenarioEnd {
  Returned,      // the body returned
  DeadLoop,      // DeadLoop was reached (Console holds the text printed by then)
  EndedByAgent,  // an agent called EndScenario
  Exception,     // an agent's flow threw something other than DeadLoopReached
};

struct ScenarioOutcome {
  ScenarioEnd End = ScenarioEnd::Returned;
  std::string Console;
};

class Modes {
 public:
  // PEI's state: CS 0x38 (the 64-bit code segment of the PEI GDT), data selectors 0x30,
  // CR3 0, empty log, no agent handlers.
  void Reset();

  SelectorState State{};
  const std::vector<ModeRecord> &Log() const { return ModeLog; }
  void ClearLog() { ModeLog.clear(); }
  void Record(ModeRecord Entry);

  void SetAgentHandler(UINTN Slot, AgentHandler Handler);
  const AgentHandler &Handler(UINTN Slot) const { return Handlers[Slot]; }

 private:
  std::vector<ModeRecord> ModeLog;
  AgentHandler Handlers[kAgentSlots];
};

Modes &TheModes();

// Address of agent slot Slot's entry point (Slot < kAgentSlots).
UINT64 AgentEntryPoint(UINTN Slot);

// Runs Body as a one-way scenario and reports how it ended. Not nested.
ScenarioOutcome RunScenario(const std::function<void()> &Body);
// From an agent handler: the trip is over; does not return. (Not marked [[noreturn]]: the
// address sanitizer would then clear the stack it runs on before this function can.)
void EndScenario();
// From an agent handler: load CS with CodeSelector and call EntryPoint (Context1, Context2)
// on Stack in the UEFI convention, as SwitchStackJump does. Returns if the entry returns.
void FarCallOnStack(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 Stack);

}  // namespace sim
