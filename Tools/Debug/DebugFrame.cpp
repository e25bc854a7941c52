/*
 * Encodes the frame rows of functions as DWARF call frame instructions. One CIE at offset 0 holds
 * the rule that is valid on entry, and each function with rows gets an FDE that refers to it. An
 * FDE stores only differences: Advance moves the location and Change writes what differs from the
 * row before, so the writer has to track the same current rule that a reader will have. Close
 * comes last for each entry, because the length is known only then.
 */
#include "DebugFrame.h"

namespace keru::tools {

namespace {

// Call frame instructions (DWARF 4, 6.4.2).
constexpr std::uint8_t kAdvanceLoc = 0x40;
// This opcode, like the ones directly above and below, carries its operand in the low six bits, so
// the operand must be under 0x40. The other codes take theirs from the bytes that follow.
constexpr std::uint8_t kOffset = 0x80;
constexpr std::uint8_t kRestore = 0xC0;
constexpr std::uint8_t kAdvanceLoc1 = 0x02;
constexpr std::uint8_t kAdvanceLoc2 = 0x03;
constexpr std::uint8_t kAdvanceLoc4 = 0x04;
constexpr std::uint8_t kDefCfa = 0x0C;
constexpr std::uint8_t kDefCfaRegister = 0x0D;
constexpr std::uint8_t kDefCfaOffset = 0x0E;
constexpr std::uint8_t kDefCfaSf = 0x12;
constexpr std::uint8_t kDefCfaOffsetSf = 0x13;
constexpr std::uint8_t kNop = 0x00;

// Offsets in the factored forms are stored divided by this: a register saved at CFA - 16 is
// written as 2.
constexpr std::int64_t kDataAlignment = -8;

class Bytes {
 public:
  void U8(std::uint8_t Value) { Data.push_back(Value); }
  void U32(std::uint32_t Value) {
    for (unsigned Index = 0; Index < 4; ++Index)
      U8(static_cast<std::uint8_t>(Value >> (8 * Index)));
  }
  void U64(std::uint64_t Value) {
    for (unsigned Index = 0; Index < 8; ++Index)
      U8(static_cast<std::uint8_t>(Value >> (8 * Index)));
  }
  // The test comes after the write so that zero still gives one byte. 300 becomes AC 02.
  void Uleb(std::uint64_t Value) {
    do {
      std::uint8_t Byte = Value & 0x7F;
      Value >>= 7;
      U8(Value != 0 ? Byte | 0x80 : Byte);
    } while (Value != 0);
  }
  // May stop only when bit 6 of the last byte agrees with the sign, since the reader extends that
  // bit. -8 fits in one byte, 78, while 64 needs C0 00.
  void Sleb(std::int64_t Value) {
    for (;;) {
      const std::uint8_t Byte = Value & 0x7F;
      Value >>= 7;
      const bool Done = (Value == 0 && (Byte & 0x40) == 0) || (Value == -1 && (Byte & 0x40) != 0);
      U8(Done ? Byte : Byte | 0x80);
      if (Done) {
        return;
      }
    }
  }
  // Overwrites four bytes that must already be there; Close uses it for the length placeholder.
  void Patch32(std::size_t At, std::uint32_t Value) {
    for (unsigned Index = 0; Index < 4; ++Index) {
      Data[At + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
    }
  }
  std::vector<std::uint8_t> Data;
};

// Pads an entry to a multiple of the address size and fills in its length.
void Close(Bytes &Out, std::size_t LengthField) {
  while ((Out.Data.size() - LengthField) % 8 != 0) {
    Out.U8(kNop);
  }
  // The length does not count its own four bytes. The CIE has 18 bytes before padding, grows to 24
  // and stores 20.
  Out.Patch32(LengthField, static_cast<std::uint32_t>(Out.Data.size() - LengthField - 4));
}

// Picks the shortest form for the distance in bytes: 0x3F is the single byte 7F, while 0x40 needs
// 02 40.
void Advance(Bytes &Out, std::uint64_t Delta) {
  if (Delta == 0) {
    return;
  }
  if (Delta < 0x40) {
    Out.U8(static_cast<std::uint8_t>(kAdvanceLoc | Delta));
  } else if (Delta <= 0xFF) {
    Out.U8(kAdvanceLoc1);
    Out.U8(static_cast<std::uint8_t>(Delta));
  } else if (Delta <= 0xFFFF) {
    Out.U8(kAdvanceLoc2);
    Out.U8(static_cast<std::uint8_t>(Delta));
    Out.U8(static_cast<std::uint8_t>(Delta >> 8));
  } else {
    Out.U8(kAdvanceLoc4);
    Out.U32(static_cast<std::uint32_t>(Delta));
  }
}

void Change(Bytes &Out, const FrameRule &From, const FrameRule &To) {
  // A frame pointer may point above the CFA; such offsets need the signed, factored forms.
  const bool Negative = To.CfaOffset < 0;
  // When only the register changes, the shorter form keeps the offset that the reader already has.
  if (From.CfaRegister != To.CfaRegister && To.CfaOffset == From.CfaOffset) {
    Out.U8(kDefCfaRegister);
    Out.Uleb(DwarfRegister(To.CfaRegister));
  } else if (From.CfaRegister != To.CfaRegister) {
    Out.U8(Negative ? kDefCfaSf : kDefCfa);
    Out.Uleb(DwarfRegister(To.CfaRegister));
    // The signed forms are factored and the unsigned ones are not: -16 is written as 2, but +16 as
    // 16.
    Negative ? Out.Sleb(To.CfaOffset / kDataAlignment)
             : Out.Uleb(static_cast<std::uint64_t>(To.CfaOffset));
  } else if (From.CfaOffset != To.CfaOffset) {
    Out.U8(Negative ? kDefCfaOffsetSf : kDefCfaOffset);
    Negative ? Out.Sleb(To.CfaOffset / kDataAlignment)
             : Out.Uleb(static_cast<std::uint64_t>(To.CfaOffset));
  }
  for (const auto &[Register, Offset] : From.Saved) {
    if (!To.Saved.contains(Register)) {
      // Restore goes back to the CIE's rule for the register, so one that is no longer saved does
      // not keep pointing at its old stack slot.
      Out.U8(static_cast<std::uint8_t>(kRestore | DwarfRegister(Register)));
    }
  }
  for (const auto &[Register, Offset] : To.Saved) {
    const auto Before = From.Saved.find(Register);
    // A register whose slot has moved is written again, not just one that is newly saved. RBX at
    // CFA - 16 becomes 83 02.
    if (Before == From.Saved.end() || Before->second != Offset) {
      Out.U8(static_cast<std::uint8_t>(kOffset | DwarfRegister(Register)));
      Out.Uleb(static_cast<std::uint64_t>(Offset / kDataAlignment));
    }
  }
}

}  // namespace

unsigned DwarfRegister(unsigned X86Register) {
  // RAX RCX RDX RBX RSP RBP RSI RDI in x86 order are 0 2 1 3 7 6 4 5 in DWARF.
  constexpr unsigned kLow[8] = {0, 2, 1, 3, 7, 6, 4, 5};
  // Numbers from 8 up are the same in both schemes; only the first eight are permuted, such as RSP
  // from 4 to 7.
  return X86Register < 8 ? kLow[X86Register] : X86Register;
}

std::vector<std::uint8_t> BuildDebugFrame(const std::vector<FunctionFrames> &Functions) {
  Bytes Out;
  // The CIE: on entry the CFA is RSP + 8 and the return address is at CFA - 8.
  Out.U32(0);
  Out.U32(0xFFFFFFFF);  // CIE id
  Out.U8(1);            // version
  Out.U8(0);            // no augmentation
  Out.Uleb(1);          // code alignment
  Out.Sleb(kDataAlignment);
  Out.U8(kDwarfReturnAddress);
  Out.U8(kDefCfa);
  Out.Uleb(DwarfRegister(4));
  Out.Uleb(8);
  Out.U8(static_cast<std::uint8_t>(kOffset | kDwarfReturnAddress));
  // One unit of the data alignment, which is CFA - 8.
  Out.Uleb(1);
  Close(Out, 0);

  for (const FunctionFrames &Function : Functions) {
    // A function without rows gets no FDE, so the section says nothing about its addresses.
    if (Function.Rows.empty()) {
      continue;
    }
    const std::size_t LengthField = Out.Data.size();
    Out.U32(0);
    Out.U32(0);  // the CIE at offset 0
    Out.U64(Function.Start);
    Out.U64(Function.End - Function.Start);
    // The first row is encoded as a difference from this default, so the defaults of FrameRule and
    // the CIE above must change together.
    FrameRule Current;  // the CIE's rule
    std::uint64_t Location = Function.Start;
    for (const auto &[Address, Rule] : Function.Rows) {
      if (Rule == Current) {
        // Location stays put for a skipped row, so the next distance is counted from the last row
        // written. Rows must come in rising address order because that distance is unsigned.
        continue;
      }
      Advance(Out, Address - Location);
      Location = Address;
      Change(Out, Current, Rule);
      Current = Rule;
    }
    Close(Out, LengthField);
  }
  return Out.Data;
}

}  // namespace keru::tools
