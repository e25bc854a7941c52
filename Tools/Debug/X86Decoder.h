// Just enough of an x86-64 instruction decoder to follow the stack: the length of every
// general-purpose instruction, and what it does to RSP, RBP and the flow of control.
//
// The images are built without SSE and AVX (-mgeneral-regs-only), so the one-byte, 0F, 0F38
// and 0F3A maps with legacy and REX prefixes cover their code; VEX forms are measured too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace keru::tools {

// x86 register numbers (REX extended), as in ModRM.
inline constexpr unsigned kRax = 0;
inline constexpr unsigned kRsp = 4;
inline constexpr unsigned kRbp = 5;

enum class StackEffect {
  None,           // does not touch RSP (nor RBP as a frame pointer)
  Push,           // RSP -= 8; Register is set when a general register is stored
  Pop,            // RSP += 8; Register is set when a general register is loaded
  AddRsp,         // RSP += Value (Value may be negative: sub)
  SetRspFromRbp,  // RSP = RBP + Value (mov rsp, rbp; lea rsp, [rbp + d])
  SetRbpFromRsp,  // RBP = RSP + Value (mov rbp, rsp; lea rbp, [rsp + d])
  Leave,          // RSP = RBP, then pop RBP
  WritesRsp,      // changes RSP in a way this decoder does not follow
  WritesRbp,      // changes RBP otherwise
};

enum class Flow {
  Next,          // falls through
  Call,          // calls and (as far as the stack goes) falls through
  Jump,          // to Target
  Branch,        // to Target or falls through
  JumpIndirect,  // to a computed address: a tail call or a jump table
  Return,
  Stop,  // ud2, int3: nothing follows
};

struct Instruction {
  unsigned Length = 0;
  StackEffect Stack = StackEffect::None;
  std::optional<unsigned> Register;  // Push/Pop of a general register
  std::int64_t Value = 0;            // AddRsp, SetRspFromRbp, SetRbpFromRsp
  Flow Control = Flow::Next;
  std::uint64_t Target = 0;  // Jump, Branch
};

// Decodes the instruction at Address whose bytes start Code. Nothing when the bytes are not
// an instruction this decoder knows, or are cut off.
std::optional<Instruction> DecodeInstruction(std::span<const std::uint8_t> Code,
                                             std::uint64_t Address);

}  // namespace keru::tools
