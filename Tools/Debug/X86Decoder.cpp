/*
 * Turns the bytes at one address into an Instruction: its length, its effect on RSP and RBP, and
 * where control goes next. DecodeInstruction strips the prefixes, then asks one of two tables,
 * built at compile time, which operand bytes follow the opcode. A Reader consumes these in
 * encoding order, so its position at the end is the length. The classify functions then combine
 * the opcode with the ModRM fields to find writes to the two tracked registers. VEX encodings
 * branch off early to their own decoder. Nothing is kept between calls, and bytes that run out or
 * an invalid opcode give nullopt.
 */
#include "X86Decoder.h"

#include <array>

namespace keru::tools {

namespace {

// Operand shapes of an opcode (Intel SDM volume 2, appendix A, 64-bit mode).
enum : std::uint8_t {
  // The flags combine, and DecodeInstruction reads the parts in a fixed order: ModRM, imm16, imm8,
  // immZ, then a relative offset. A shape of 0 is an opcode that stands alone.
  kModRm = 1 << 0,
  kImm8 = 1 << 1,
  kImmZ = 1 << 2,  // 16 or 32 bits by operand size
  kImm16 = 1 << 3,
  kRel8 = 1 << 4,
  kRel32 = 1 << 5,
  kInvalid = 1 << 6,
  kSpecial = 1 << 7,  // immediate or length decided by the code below
};

constexpr std::array<std::uint8_t, 256> OneByteMap() {
  std::array<std::uint8_t, 256> Map{};
  for (unsigned Op = 0; Op < 0x40; ++Op) {
    // The arithmetic opcodes repeat in blocks of eight: forms 0 to 3 take ModRM, 4 is AL with
    // imm8, 5 is eAX with a longer immediate. Forms 6 and 7 cover the segment prefixes too;
    // marking those invalid does no harm, as prefixes are consumed before the lookup.
    const unsigned Low = Op & 7;
    Map[Op] = Low < 4 ? kModRm : Low == 4 ? kImm8 : Low == 5 ? kImmZ : kInvalid;
  }
  Map[0x0F] = kSpecial;  // two-byte escape
  for (unsigned Op = 0x40; Op < 0x60; ++Op)
    Map[Op] = 0;                                 // REX (handled as prefix), push, pop
  Map[0x60] = Map[0x61] = Map[0x62] = kInvalid;  // 62 is EVEX, which the images lack
  Map[0x63] = kModRm;
  Map[0x68] = kImmZ;
  Map[0x69] = kModRm | kImmZ;
  Map[0x6A] = kImm8;
  Map[0x6B] = kModRm | kImm8;
  for (unsigned Op = 0x70; Op < 0x80; ++Op)
    Map[Op] = kRel8;
  Map[0x80] = kModRm | kImm8;
  Map[0x81] = kModRm | kImmZ;
  Map[0x82] = kInvalid;
  Map[0x83] = kModRm | kImm8;
  for (unsigned Op = 0x84; Op < 0x90; ++Op)
    Map[Op] = kModRm;
  Map[0x9A] = kInvalid;
  for (unsigned Op = 0xA0; Op < 0xA4; ++Op)
    Map[Op] = kSpecial;  // moffs
  Map[0xA8] = kImm8;
  Map[0xA9] = kImmZ;
  for (unsigned Op = 0xB0; Op < 0xB8; ++Op)
    Map[Op] = kImm8;
  for (unsigned Op = 0xB8; Op < 0xC0; ++Op)
    Map[Op] = kSpecial;  // imm16/32/64
  Map[0xC0] = Map[0xC1] = kModRm | kImm8;
  Map[0xC2] = kImm16;
  Map[0xC4] = Map[0xC5] = kSpecial;  // VEX
  Map[0xC6] = kModRm | kImm8;
  Map[0xC7] = kModRm | kImmZ;
  Map[0xC8] = kImm16 | kImm8;
  Map[0xCA] = kImm16;
  Map[0xCD] = kImm8;
  Map[0xCE] = kInvalid;
  for (unsigned Op = 0xD0; Op < 0xD4; ++Op)
    Map[Op] = kModRm;
  Map[0xD4] = Map[0xD5] = Map[0xD6] = kInvalid;
  for (unsigned Op = 0xD8; Op < 0xE0; ++Op)
    Map[Op] = kModRm;
  for (unsigned Op = 0xE0; Op < 0xE4; ++Op)
    Map[Op] = kRel8;
  for (unsigned Op = 0xE4; Op < 0xE8; ++Op)
    Map[Op] = kImm8;
  // These offsets are read as four bytes even after a 66 prefix, unlike kImmZ operands.
  Map[0xE8] = Map[0xE9] = kRel32;
  Map[0xEA] = kInvalid;
  Map[0xEB] = kRel8;
  Map[0xF6] = Map[0xF7] = kModRm | kSpecial;  // TEST has an immediate, the others none
  Map[0xFE] = Map[0xFF] = kModRm;
  return Map;
}

constexpr std::array<std::uint8_t, 256> TwoByteMap() {
  std::array<std::uint8_t, 256> Map{};
  // Most of this map takes ModRM, so that is the default and the lines below list the exceptions.
  // An opcode without an exception is measured as ModRM, not rejected.
  for (auto &Entry : Map)
    Entry = kModRm;
  Map[0x04] = Map[0x0A] = Map[0x0C] = kInvalid;
  for (unsigned Op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E})
    Map[Op] = 0;
  Map[0x0F] = kModRm | kImm8;  // 3DNow!
  for (unsigned Op = 0x24; Op < 0x28; ++Op)
    Map[Op] = kInvalid;
  for (unsigned Op = 0x30; Op < 0x38; ++Op)
    Map[Op] = 0;
  Map[0x36] = kInvalid;
  Map[0x38] = Map[0x3A] = kSpecial;  // three-byte maps
  Map[0x39] = kInvalid;
  for (unsigned Op = 0x3B; Op < 0x40; ++Op)
    Map[Op] = kInvalid;
  for (unsigned Op = 0x70; Op < 0x74; ++Op)
    Map[Op] = kModRm | kImm8;
  Map[0x77] = 0;
  for (unsigned Op = 0x80; Op < 0x90; ++Op)
    Map[Op] = kRel32;
  Map[0xA0] = Map[0xA1] = Map[0xA2] = 0;
  Map[0xA4] = Map[0xAC] = Map[0xBA] = kModRm | kImm8;
  Map[0xA6] = Map[0xA7] = kInvalid;
  Map[0xA8] = Map[0xA9] = Map[0xAA] = 0;
  Map[0xC2] = Map[0xC4] = Map[0xC5] = Map[0xC6] = kModRm | kImm8;
  for (unsigned Op = 0xC8; Op < 0xD0; ++Op)
    Map[Op] = 0;  // bswap
  return Map;
}

constexpr auto kOneByte = OneByteMap();
constexpr auto kTwoByte = TwoByteMap();

// A cursor over the bytes of one instruction. A failed read may already have moved it, so callers
// give up the whole decode instead of trying again.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> Code) : Code(Code) {}
  bool Take(std::uint8_t &Byte) {
    // An x86 instruction has at most 15 bytes. The limit also ends an endless run of prefixes,
    // which then decodes to nothing.
    if (Position >= Code.size() || Position >= 15) {
      return false;
    }
    Byte = Code[Position++];
    return true;
  }
  bool Peek(std::uint8_t &Byte) const {
    if (Position >= Code.size()) {
      return false;
    }
    Byte = Code[Position];
    return true;
  }
  // A little-endian signed value of Size bytes.
  bool Signed(unsigned Size, std::int64_t &Value) {
    std::uint64_t Raw = 0;
    for (unsigned Index = 0; Index < Size; ++Index) {
      std::uint8_t Byte;
      if (!Take(Byte)) {
        return false;
      }
      Raw |= static_cast<std::uint64_t>(Byte) << (8 * Index);
    }
    // Moves the top byte read to the top of 64 bits, so that the signed shift back copies its
    // sign: one byte F8 with a shift of 56 gives -8. Size must be 1 to 8, since 0 would shift by
    // 64, which is undefined; Skip tests for 0 first.
    const unsigned Shift = 64 - 8 * Size;
    Value = Size == 8 ? static_cast<std::int64_t>(Raw)
                      : static_cast<std::int64_t>(Raw << Shift) >> Shift;
    return true;
  }
  bool Skip(unsigned Size) {
    std::int64_t Ignored;
    return Size == 0 || Signed(Size, Ignored);
  }
  unsigned Length() const { return static_cast<unsigned>(Position); }

 private:
  std::span<const std::uint8_t> Code;
  std::size_t Position = 0;
};

// The defaults describe a memory operand, so Register() is false for an opcode without ModRM.
// Check Register() and HasBase before comparing Rm with a register number.
struct ModRm {
  unsigned Mod = 0;
  unsigned Reg = 0;     // with REX.R
  unsigned Rm = 0;      // with REX.B; for a memory operand, the base register (if any)
  bool HasBase = true;  // memory operand with a base register
  bool HasIndex = false;
  std::int64_t Displacement = 0;
  bool Register() const { return Mod == 3; }
};

bool ReadModRm(Reader &In, unsigned Rex, ModRm &Out) {
  std::uint8_t Byte;
  if (!In.Take(Byte)) {
    return false;
  }
  Out.Mod = Byte >> 6;
  // Rex holds the low four bits of the prefix: W is 8, R is 4, X is 2, B is 1. The shift moves R
  // to bit 3, where it adds 8 to the register number.
  Out.Reg = ((Byte >> 3) & 7) | ((Rex & 4) << 1);
  // The special cases below depend on the three raw bits, before REX.B: R12 as a base needs a SIB
  // byte just as RSP does, and the RIP-relative form keeps its meaning when REX.B is set.
  const unsigned Rm = Byte & 7;
  Out.Rm = Rm | ((Rex & 1) << 3);
  if (Out.Mod == 3) {
    return true;
  }
  unsigned DisplacementSize = Out.Mod == 1 ? 1 : Out.Mod == 2 ? 4 : 0;
  if (Rm == 4) {
    std::uint8_t Sib;
    if (!In.Take(Sib)) {
      return false;
    }
    const unsigned Index = ((Sib >> 3) & 7) | ((Rex & 2) << 2);
    // Index 4 means no index. The test uses the extended number, because R12 (12) is a real index.
    Out.HasIndex = Index != 4;
    Out.Rm = (Sib & 7) | ((Rex & 1) << 3);
    if ((Sib & 7) == 5 && Out.Mod == 0) {
      // Rm still holds 5 or 13 here although no register takes part; HasBase is what tells this
      // form from one based on RBP.
      Out.HasBase = false;
      DisplacementSize = 4;
    }
  } else if (Rm == 5 && Out.Mod == 0) {
    Out.HasBase = false;  // RIP-relative
    DisplacementSize = 4;
  }
  return DisplacementSize == 0 || In.Signed(DisplacementSize, Out.Displacement);
}

// A register written by the instruction, checked against RSP and RBP.
void NoteWrite(Instruction &Result, unsigned Register) {
  // An Instruction holds one stack effect. A write to RSP replaces what was noted before, while a
  // write to RBP is noted only when nothing else was, so the result for an exchange of the two
  // does not depend on operand order.
  if (Register == kRsp) {
    Result.Stack = StackEffect::WritesRsp;
  } else if (Register == kRbp && Result.Stack == StackEffect::None) {
    Result.Stack = StackEffect::WritesRbp;
  }
}

// A byte register operand is SPL or BPL only with a REX prefix (else AH or CH).
void NoteByteWrite(Instruction &Result, unsigned Register, unsigned Rex) {
  if (Rex != 0 || Register >= 8) {
    NoteWrite(Result, Register);
  }
}

void ClassifyOneByte(std::uint8_t Op, const ModRm &M, unsigned Rex, bool Wide,
                     Instruction &Result) {
  // Without REX.R, which does not count when ModRM.reg extends the opcode.
  const unsigned Slash = M.Reg & 7;
  if (Op < 0x40 && (Op & 7) < 4) {
    if ((Op >> 3) == 7) {
      return;  // CMP
    }
    // Bit 1 of the opcode gives the direction and bit 0 the width. 03 writes ModRM.reg; 01 writes
    // the other operand, which matters here only when it is a register.
    const bool ToReg = (Op & 2) != 0;
    const bool Byte = (Op & 1) == 0;
    if (ToReg || M.Register()) {
      const unsigned Target = ToReg ? M.Reg : M.Rm;
      Byte ? NoteByteWrite(Result, Target, Rex) : NoteWrite(Result, Target);
    }
    return;
  }
  switch (Op) {
    case 0x63:
    case 0x69:
    case 0x6B:
      NoteWrite(Result, M.Reg);
      return;
    case 0x8A:
      NoteByteWrite(Result, M.Reg, Rex);
      return;
    case 0x8B:
      // The same move has two encodings with the operand roles swapped: 48 8B E5 is mov rsp, rbp,
      // while 48 89 E5 is mov rbp, rsp. Without REX.W the upper half is cleared, so the move is
      // noted as a plain write and no longer links the two registers.
      if (Wide && M.Register() && M.Reg == kRsp && M.Rm == kRbp) {
        Result.Stack = StackEffect::SetRspFromRbp;
      } else if (Wide && M.Register() && M.Reg == kRbp && M.Rm == kRsp) {
        Result.Stack = StackEffect::SetRbpFromRsp;
      } else {
        NoteWrite(Result, M.Reg);
      }
      return;
    case 0x89:
      if (!M.Register()) {
        return;
      }
      if (Wide && M.Rm == kRsp && M.Reg == kRbp) {
        Result.Stack = StackEffect::SetRspFromRbp;
      } else if (Wide && M.Rm == kRbp && M.Reg == kRsp) {
        Result.Stack = StackEffect::SetRbpFromRsp;
      } else {
        NoteWrite(Result, M.Rm);
      }
      return;
    case 0x88:
    case 0xC6:
      if (M.Register()) {
        NoteByteWrite(Result, M.Rm, Rex);
      }
      return;
    case 0x8D: {
      // LEA: a frame set-up or tear-down when it adds a displacement to RSP or RBP.
      const bool Plain = !M.Register() && M.HasBase && !M.HasIndex && Wide;
      if (M.Reg == kRsp) {
        if (Plain && M.Rm == kRsp) {
          Result.Stack = StackEffect::AddRsp;
          Result.Value = M.Displacement;
        } else if (Plain && M.Rm == kRbp) {
          // 48 8D 65 F0 is lea rsp, [rbp - 16], so Value is -16. If RBP lies 16 below the CFA,
          // Apply then puts RSP at 16 + 16 = 32 below it.
          Result.Stack = StackEffect::SetRspFromRbp;
          Result.Value = M.Displacement;
        } else {
          Result.Stack = StackEffect::WritesRsp;
        }
      } else if (M.Reg == kRbp) {
        if (Plain && M.Rm == kRsp) {
          Result.Stack = StackEffect::SetRbpFromRsp;
          Result.Value = M.Displacement;
        } else {
          Result.Stack = StackEffect::WritesRbp;
        }
      }
      return;
    }
    case 0x86:
    case 0x87:
      if (M.Register()) {
        NoteWrite(Result, M.Rm);
      }
      NoteWrite(Result, M.Reg);
      return;
    case 0x8F:
      // A pop to memory moves RSP by 8 as well, so it stays a Pop with no Register. Popping into
      // RSP replaces the pointer with the loaded value, whose distance from the CFA is unknown.
      Result.Stack = StackEffect::Pop;
      if (M.Register()) {
        Result.Register = M.Rm;
        if (M.Rm == kRsp) {
          Result.Stack = StackEffect::WritesRsp;
        }
      }
      return;
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xC7:
      if (M.Register()) {
        (Op & 1) == 0 ? NoteByteWrite(Result, M.Rm, Rex) : NoteWrite(Result, M.Rm);
      }
      return;
    case 0xF6:
    case 0xF7:
      // NOT and NEG write their operand. TEST only reads it, and the multiplications and divisions
      // write RAX and RDX, which are not tracked.
      if (M.Register() && (Slash == 2 || Slash == 3)) {
        Op == 0xF6 ? NoteByteWrite(Result, M.Rm, Rex) : NoteWrite(Result, M.Rm);
      }
      return;
    case 0xFE:
      if (M.Register() && Slash < 2) {
        NoteByteWrite(Result, M.Rm, Rex);
      }
      return;
    case 0xFF:
      switch (Slash) {
        case 0:
        case 1:
          if (M.Register()) {
            NoteWrite(Result, M.Rm);
          }
          return;
        case 2:
        case 3:
          Result.Control = Flow::Call;
          return;
        case 4:
        case 5:
          Result.Control = Flow::JumpIndirect;
          return;
        case 6:
          // Register stays unset, so the depth changes but no saved register is recorded.
          Result.Stack = StackEffect::Push;
          return;
      }
      return;
  }
  if (Op >= 0x80 && Op <= 0x83) {
    if (M.Register() && Slash != 7) {
      if (Wide && M.Rm == kRsp && (Slash == 0 || Slash == 5) && Op != 0x80 && Op != 0x82) {
        return;  // ADD/SUB RSP, imm: decided by the caller, which has the immediate
      }
      // Aligning the stack ends here: and rsp, -16 has Slash 4 and becomes WritesRsp. From then on
      // the analysis needs a known RBP to locate the CFA.
      Op == 0x80 ? NoteByteWrite(Result, M.Rm, Rex) : NoteWrite(Result, M.Rm);
    }
  }
}

void ClassifyTwoByte(std::uint8_t Op, const ModRm &M, unsigned Rex, Instruction &Result) {
  const unsigned Slash = M.Reg & 7;
  if ((Op >= 0x40 && Op <= 0x4F) || Op == 0xAF || Op == 0xB6 || Op == 0xB7 || Op == 0xBE ||
      Op == 0xBF || Op == 0xB8 || Op == 0xBC || Op == 0xBD) {
    // A conditional move counts as a write even though its condition may fail, since the old value
    // can no longer be relied on.
    NoteWrite(Result, M.Reg);
  } else if (M.Register() &&
             (Op == 0xA4 || Op == 0xA5 || Op == 0xAC || Op == 0xAD || Op == 0xAB || Op == 0xB3 ||
              Op == 0xBB || Op == 0xB1 || Op == 0xC1 || (Op == 0xBA && Slash >= 5))) {
    NoteWrite(Result, M.Rm);
  } else if (M.Register() && ((Op >= 0x90 && Op <= 0x9F) || Op == 0xB0 || Op == 0xC0)) {
    NoteByteWrite(Result, M.Rm, Rex);
  }
  // XADD also loads the old destination value into ModRM.reg, even when the destination is in
  // memory.
  if (Op == 0xC0 || Op == 0xC1) {
    NoteWrite(Result, M.Reg);
  }
}

std::optional<Instruction> DecodeVex(Reader &In, std::uint8_t First) {
  std::uint8_t Byte;
  unsigned Map = 1;
  unsigned Rex = 0;
  if (!In.Take(Byte)) {
    return std::nullopt;
  }
  if (First == 0xC4) {
    Map = Byte & 0x1F;
    // VEX stores R, X and B inverted. After the inversion they have the layout of REX, so
    // ReadModRm works unchanged: E2 gives Rex 0 and Map 2.
    Rex = ((~Byte >> 5) & 7);
    if (!In.Take(Byte)) {
      return std::nullopt;
    }
    if ((Byte & 0x80) != 0) {
      Rex |= 8;
    }
  } else {
    // The two-byte form carries only R, in bit 7, and implies map 1.
    Rex = (~Byte >> 5) & 4;
  }
  std::uint8_t Op;
  if (Map < 1 || Map > 3 || !In.Take(Op)) {
    return std::nullopt;
  }
  Instruction Result;
  if (!(Map == 1 && Op == 0x77)) {  // vzeroupper and vzeroall have no operand
    ModRm M;
    if (!ReadModRm(In, Rex, M)) {
      return std::nullopt;
    }
    const bool Imm =
        Map == 3 ||
        (Map == 1 && ((Op >= 0x70 && Op <= 0x73) || Op == 0xC2 || (Op >= 0xC4 && Op <= 0xC6)));
    if (Imm && !In.Skip(1)) {
      return std::nullopt;
    }
    if (Map == 2) {
      NoteWrite(Result, M.Reg);  // the GPR forms (BMI) write ModRM.reg
    }
  }
  Result.Length = In.Length();
  return Result;
}

}  // namespace

std::optional<Instruction> DecodeInstruction(std::span<const std::uint8_t> Code,
                                             std::uint64_t Address) {
  Reader In(Code);
  bool OperandSize16 = false;
  bool AddressSize32 = false;
  std::uint8_t Op;
  if (!In.Take(Op)) {
    return std::nullopt;
  }
  // Legacy prefixes may come in any order and repeat. Only 66 and 67 change operand sizes here;
  // the others just add to the length.
  for (;;) {
    if (Op == 0x66) {
      OperandSize16 = true;
    } else if (Op == 0x67) {
      AddressSize32 = true;
    } else if (!(Op == 0xF0 || Op == 0xF2 || Op == 0xF3 || Op == 0x26 || Op == 0x2E || Op == 0x36 ||
                 Op == 0x3E || Op == 0x64 || Op == 0x65)) {
      break;
    }
    if (!In.Take(Op)) {
      return std::nullopt;
    }
  }
  unsigned Rex = 0;
  while (Op >= 0x40 && Op <= 0x4F) {
    Rex = Op & 0x0F;
    if (!In.Take(Op)) {
      return std::nullopt;
    }
  }
  const bool Wide = (Rex & 8) != 0;
  // REX.W does not widen this immediate: 48 81 EC 00 10 00 00 is sub rsp, 4096 with four immediate
  // bytes, which are sign-extended.
  const unsigned ImmZ = OperandSize16 ? 2 : 4;

  if (Op == 0xC4 || Op == 0xC5) {
    return DecodeVex(In, Op);
  }

  Instruction Result;
  std::int64_t Immediate = 0;
  ModRm M;
  if (Op == 0x0F) {
    std::uint8_t Second;
    if (!In.Take(Second)) {
      return std::nullopt;
    }
    if (Second == 0x38 || Second == 0x3A) {
      std::uint8_t Third;
      // No table covers these two maps: ModRM is read for any third byte, and the 3A map adds one
      // immediate byte.
      if (!In.Take(Third) || !ReadModRm(In, Rex, M) || (Second == 0x3A && !In.Skip(1))) {
        return std::nullopt;
      }
      NoteWrite(Result, M.Reg);
      Result.Length = In.Length();
      return Result;
    }
    const std::uint8_t Shape = kTwoByte[Second];
    if ((Shape & kInvalid) != 0) {
      return std::nullopt;
    }
    if ((Shape & kModRm) != 0 && !ReadModRm(In, Rex, M)) {
      return std::nullopt;
    }
    if ((Shape & kImm8) != 0 && !In.Skip(1)) {
      return std::nullopt;
    }
    if ((Shape & kRel32) != 0) {
      if (!In.Signed(4, Immediate)) {
        return std::nullopt;
      }
      Result.Control = Flow::Branch;
      // The offset counts from the end of the instruction, and Length() is already final because
      // the offset comes last. 0F 84 10 00 00 00 at 0x1000 goes to 0x1000 + 6 + 0x10 = 0x1016.
      Result.Target = Address + In.Length() + Immediate;
    }
    if ((Shape & kModRm) != 0) {
      ClassifyTwoByte(Second, M, Rex, Result);
    }
    switch (Second) {
      case 0x0B:  // ud2
      case 0xB9:  // ud1
      case 0xFF:  // ud0
        Result.Control = Flow::Stop;
        break;
      case 0xA0:
      case 0xA8:
        // FS and GS move RSP like any push or pop, but Register stays unset because they are not
        // general registers.
        Result.Stack = StackEffect::Push;
        break;
      case 0xA1:
      case 0xA9:
        Result.Stack = StackEffect::Pop;
        break;
      case 0x07:  // sysret
        Result.Control = Flow::Return;
        break;
    }
    if (Second >= 0xC8 && Second <= 0xCF) {
      NoteWrite(Result, (Second & 7) | ((Rex & 1) << 3));
    }
    Result.Length = In.Length();
    return Result;
  }

  const std::uint8_t Shape = kOneByte[Op];
  if ((Shape & kInvalid) != 0) {
    return std::nullopt;
  }
  if ((Shape & kModRm) != 0 && !ReadModRm(In, Rex, M)) {
    return std::nullopt;
  }
  // The 16-bit part must be read before the 8-bit one, as ENTER has both in that order.
  if ((Shape & kImm16) != 0 && !In.Skip(2)) {
    return std::nullopt;
  }
  if ((Shape & kImm8) != 0 && !In.Signed(1, Immediate)) {
    return std::nullopt;
  }
  if ((Shape & kImmZ) != 0 && !In.Signed(ImmZ, Immediate)) {
    return std::nullopt;
  }
  if ((Shape & (kRel8 | kRel32)) != 0) {
    if (!In.Signed((Shape & kRel8) != 0 ? 1 : 4, Immediate)) {
      return std::nullopt;
    }
    // A negative offset wraps correctly in unsigned arithmetic: EB FE at 0x2000 has length 2 and
    // offset -2, so it jumps to itself.
    Result.Target = Address + In.Length() + Immediate;
  }
  if ((Shape & kSpecial) != 0) {
    if (Op >= 0xA0 && Op <= 0xA3) {
      if (!In.Skip(AddressSize32 ? 4 : 8)) {
        return std::nullopt;
      }
    } else if (Op >= 0xB8 && Op <= 0xBF) {
      // This is the one immediate that REX.W widens to eight bytes: 48 B8 with its constant is 10
      // bytes long.
      if (!In.Skip(Wide ? 8 : ImmZ)) {
        return std::nullopt;
      }
      NoteWrite(Result, (Op & 7) | ((Rex & 1) << 3));
    } else if ((Op == 0xF6 || Op == 0xF7) && (M.Reg & 7) < 2) {
      if (!In.Skip(Op == 0xF6 ? 1 : ImmZ)) {
        return std::nullopt;
      }
    }
  }
  if ((Shape & kModRm) != 0) {
    ClassifyOneByte(Op, M, Rex, Wide, Result);
    if ((Op == 0x81 || Op == 0x83) && Wide && M.Register() && M.Rm == kRsp &&
        ((M.Reg & 7) == 0 || (M.Reg & 7) == 5)) {
      // Subtraction is stored as a negative addition. 48 83 EC 28 gives Value -40, and Apply turns
      // a CFA offset of 8 into 48.
      Result.Stack = StackEffect::AddRsp;
      Result.Value = (M.Reg & 7) == 0 ? Immediate : -Immediate;
    }
  }

  if (Op >= 0x50 && Op <= 0x57) {
    Result.Stack = StackEffect::Push;
    Result.Register = (Op & 7) | ((Rex & 1) << 3);
  } else if (Op >= 0x58 && Op <= 0x5F) {
    const unsigned Register = (Op & 7) | ((Rex & 1) << 3);
    // REX.B matters here: 5C is pop rsp, but 41 5C has register 12 and is an ordinary pop of R12.
    Result.Stack = Register == kRsp ? StackEffect::WritesRsp : StackEffect::Pop;
    Result.Register = Register;
  } else if (Op == 0x68 || Op == 0x6A || Op == 0x9C) {
    Result.Stack = StackEffect::Push;
  } else if (Op == 0x9D) {
    Result.Stack = StackEffect::Pop;
  } else if (Op >= 0x91 && Op <= 0x97) {
    // The short exchange with RAX. 90 is left out because it is NOP, or with REX.B an exchange
    // with R8, and neither touches RSP or RBP.
    NoteWrite(Result, (Op & 7) | ((Rex & 1) << 3));
  } else if (Op >= 0xB0 && Op <= 0xB7) {
    NoteByteWrite(Result, (Op & 7) | ((Rex & 1) << 3), Rex);
  } else if (Op == 0xC9) {
    Result.Stack = StackEffect::Leave;
  } else if (Op == 0xC2 || Op == 0xC3 || Op == 0xCA || Op == 0xCB || Op == 0xCF) {
    Result.Control = Flow::Return;
  } else if (Op == 0xCC) {
    Result.Control = Flow::Stop;
  } else if (Op == 0xE8) {
    Result.Control = Flow::Call;
  } else if (Op == 0xE9 || Op == 0xEB) {
    Result.Control = Flow::Jump;
  } else if ((Op >= 0x70 && Op <= 0x7F) || (Op >= 0xE0 && Op <= 0xE3)) {
    Result.Control = Flow::Branch;
  } else if (Op == 0xC8) {
    Result.Stack = StackEffect::WritesRsp;  // ENTER
  }
  Result.Length = In.Length();
  return Result;
}

}  // namespace keru::tools
