// A NOR flash with the Intel command set as real parts behave, for the variable store's host
// tests: a program only clears bits (the new byte is the old one AND the data), a block erase
// happens only on its confirm (0x20 then 0xD0; anything else is a command sequence error),
// and failures set the status register's error bits. Device() is a FlashDevice driven the way
// the test platform's CFI driver drives QEMU's flash: command, status poll, error bits,
// read-back, read-array mode after every operation.
//
// Power cuts as littlefs's emulated block device makes them: CutAt(N) lets N - 1 steps (one
// byte programmed, one block erased) complete; the N-th is either not made at all or, with
// Torn, made halfway (half the bits of the byte cleared, the first half of the block erased),
// and from then on the device takes no command until PowerOn(). Steps() counts them, from
// the last CutAt or PowerOn.
#pragma once

#include <Host/VariableStore/FlashDevice.h>

#include <cstdint>
#include <vector>

namespace keru::test {

class SimulatedFlash {
 public:
  SimulatedFlash(UINT64 Size, UINT32 BlockSize);

  // Bus cycles, as the CPU sees the part.
  UINT8 ReadCycle(UINT64 Offset) const;
  void WriteCycle(UINT64 Offset, UINT8 Value);

  FlashDevice Device();

  // The contents, bypassing the command interface (test set-up and inspection).
  std::vector<UINT8> &Bytes() { return Contents; }

  void CutAt(UINT64 Step, bool Torn);
  bool PowerLost() const { return Lost; }
  void PowerOn();
  UINT64 Steps() const { return StepCount; }
  // The next Count program (or erase) steps after Skip more fail with the status error bit.
  void FailPrograms(UINT64 Skip, UINT64 Count = 1);
  void FailErases(UINT64 Skip, UINT64 Count = 1);
  // The part refuses programs and erases (status 0x90 and 0xB0, as QEMU's read-only flash).
  void SetReadOnly(bool ReadOnly) { Locked = ReadOnly; }
  // Commands that the part did not accept (an erase without its confirm, ...).
  UINT64 SequenceErrors() const { return Errors; }

 private:
  enum class Mode { ReadArray, ReadStatus, ProgramSetup, EraseSetup };
  // True when the step may run; false when the power is (now) gone.
  bool Step(bool *Torn);
  void ProgramByte(UINT64 Offset, UINT8 Value);
  void EraseBlock(UINT64 Offset);

  std::vector<UINT8> Contents;
  UINT32 Block;
  Mode Current = Mode::ReadArray;
  UINT8 Status = 0x80;
  UINT64 StepCount = 0;
  UINT64 CutStep = 0;  // 0: no cut planned
  bool CutTorn = false;
  bool Lost = false;
  bool Locked = false;
  UINT64 ProgramFailSkip = 0, ProgramFailCount = 0;
  UINT64 EraseFailSkip = 0, EraseFailCount = 0;
  UINT64 Errors = 0;
};

}  // namespace keru::test
