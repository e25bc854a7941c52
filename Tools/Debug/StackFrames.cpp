#include "StackFrames.h"

#include "X86Decoder.h"

#include <cstdio>

namespace keru::tools {

namespace {

// Registers a Microsoft x64 function must preserve: RBX, RBP, RSI, RDI, R12-R15.
bool IsCalleeSaved(unsigned Register) {
  return Register == 3 || Register == 5 || Register == 6 || Register == 7 || Register >= 12;
}

std::string Hex(std::uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// What is known at the start of an instruction.
struct Tracked {
  std::optional<std::int64_t> RspToCfa;  // CFA - RSP
  std::optional<std::int64_t> RbpToCfa;  // CFA - RBP
  std::map<unsigned, std::int64_t> Saved;

  bool operator==(const Tracked &) const = default;
};

void PopInto(Tracked &State, std::optional<unsigned> Register) {
  if (State.RspToCfa && Register) {
    const auto Slot = State.Saved.find(*Register);
    if (Slot != State.Saved.end() && Slot->second == -*State.RspToCfa) {
      State.Saved.erase(Slot);  // the register is back in place
    }
  }
  if (State.RspToCfa) {
    *State.RspToCfa -= 8;
  }
  if (Register == kRbp) {
    State.RbpToCfa.reset();
  }
}

void Apply(const Instruction &I, Tracked &State) {
  switch (I.Stack) {
    case StackEffect::None:
      break;
    case StackEffect::Push:
      if (State.RspToCfa) {
        *State.RspToCfa += 8;
        if (I.Register && IsCalleeSaved(*I.Register) && !State.Saved.contains(*I.Register)) {
          State.Saved[*I.Register] = -*State.RspToCfa;
        }
      }
      break;
    case StackEffect::Pop:
      PopInto(State, I.Register);
      break;
    case StackEffect::AddRsp:
      if (State.RspToCfa) {
        *State.RspToCfa -= I.Value;
      }
      break;
    case StackEffect::SetRspFromRbp:
      State.RspToCfa = State.RbpToCfa ? std::optional(*State.RbpToCfa - I.Value) : std::nullopt;
      break;
    case StackEffect::SetRbpFromRsp:
      State.RbpToCfa = State.RspToCfa ? std::optional(*State.RspToCfa - I.Value) : std::nullopt;
      break;
    case StackEffect::Leave:
      State.RspToCfa = State.RbpToCfa;
      PopInto(State, kRbp);
      break;
    case StackEffect::WritesRsp:
      State.RspToCfa.reset();
      break;
    case StackEffect::WritesRbp:
      State.RbpToCfa.reset();
      break;
  }
}

// The state where two paths meet. The stack depth must agree; a frame pointer that only one
// path keeps, or a save that only one path made, is dropped.
bool Join(Tracked &Into, const Tracked &From) {
  if (Into.RspToCfa != From.RspToCfa) {
    return false;
  }
  if (Into.RbpToCfa != From.RbpToCfa) {
    Into.RbpToCfa.reset();
  }
  for (auto Slot = Into.Saved.begin(); Slot != Into.Saved.end();) {
    const auto Other = From.Saved.find(Slot->first);
    Slot = Other != From.Saved.end() && Other->second == Slot->second ? std::next(Slot)
                                                                      : Into.Saved.erase(Slot);
  }
  return true;
}

}  // namespace

FunctionFrames AnalyzeFunction(std::span<const std::uint8_t> Code, std::uint64_t Start) {
  FunctionFrames Result;
  Result.Start = Start;
  Result.End = Start + Code.size();

  // Instruction boundaries, from the entry on. The code may end in padding or in bytes that
  // are no instruction; only what the paths reach has to decode.
  std::map<std::uint64_t, Instruction> Instructions;
  for (std::size_t Offset = 0; Offset < Code.size();) {
    const auto Decoded = DecodeInstruction(Code.subspan(Offset), Start + Offset);
    if (!Decoded) {
      break;
    }
    Instructions.emplace(Start + Offset, *Decoded);
    Offset += Decoded->Length;
  }

  std::map<std::uint64_t, Tracked> Entry;
  std::vector<std::uint64_t> Work;
  std::vector<std::pair<std::uint64_t, Tracked>> JumpTables;  // indirect jumps inside a frame
  std::string Problem;

  auto Reach = [&](std::uint64_t To, const Tracked &State) {
    if (To < Result.Start || To >= Result.End) {
      return;  // leaves the function: a tail call
    }
    if (!Instructions.contains(To)) {
      Problem = "a branch to " + Hex(To) + " lands inside an instruction or in undecodable bytes";
      return;
    }
    const auto [Known, Inserted] = Entry.try_emplace(To, State);
    if (Inserted) {
      Work.push_back(To);
      return;
    }
    Tracked Joined = Known->second;
    if (!Join(Joined, State)) {
      Problem = "the stack depth at " + Hex(To) + " differs between the paths that reach it";
      return;
    }
    if (!(Joined == Known->second)) {
      Known->second = Joined;
      Work.push_back(To);
    }
  };

  if (!Instructions.contains(Start)) {
    Result.Problem = "the entry is no instruction";
    return Result;
  }
  Reach(Start, Tracked{8, std::nullopt, {}});
  for (;;) {
    while (!Work.empty() && Problem.empty()) {
      const std::uint64_t At = Work.back();
      Work.pop_back();
      const Instruction &I = Instructions.at(At);
      Tracked State = Entry.at(At);
      Apply(I, State);
      if (!State.RspToCfa && !State.RbpToCfa) {
        Problem = "the stack pointer is lost at " + Hex(At);
        break;
      }
      const std::uint64_t Next = At + I.Length;
      switch (I.Control) {
        case Flow::Next:
        case Flow::Call:
          Reach(Next, State);
          break;
        case Flow::Branch:
          Reach(I.Target, State);
          Reach(Next, State);
          break;
        case Flow::Jump:
          Reach(I.Target, State);
          break;
        case Flow::JumpIndirect:
          if (State.RspToCfa != 8) {
            JumpTables.emplace_back(At, State);
          }
          break;
        case Flow::Return:
        case Flow::Stop:
          break;
      }
    }
    if (!Problem.empty() || JumpTables.empty()) {
      break;
    }
    // The targets of a jump table are the instructions that nothing else reached: they start
    // with the frame of the nearest indirect jump before them.
    bool Seeded = false;
    for (const auto &[Address, Ignored] : Instructions) {
      if (Entry.contains(Address)) {
        continue;
      }
      const Tracked *Frame = &JumpTables.front().second;
      for (const auto &[JumpAt, State] : JumpTables) {
        if (JumpAt < Address) {
          Frame = &State;
        }
      }
      Reach(Address, *Frame);
      Seeded = true;
      break;
    }
    if (!Seeded) {
      break;
    }
  }

  if (!Problem.empty()) {
    Result.Problem = Problem;
    return Result;
  }
  for (const auto &[Address, State] : Entry) {
    FrameRule Rule;
    Rule.CfaRegister = State.RspToCfa ? kRsp : kRbp;
    Rule.CfaOffset = State.RspToCfa ? *State.RspToCfa : *State.RbpToCfa;
    Rule.Saved = State.Saved;
    if (Rule.CfaOffset < 0 && Rule.CfaOffset % 8 != 0) {
      // DWARF can state a negative CFA offset only in multiples of the data alignment.
      Result.Problem = "the frame pointer at " + Hex(Address) + " lies above the CFA by " +
                       std::to_string(-Rule.CfaOffset) + " bytes";
      Result.Rows.clear();
      return Result;
    }
    Result.Rows.emplace_back(Address, Rule);
  }
  return Result;
}

}  // namespace keru::tools
