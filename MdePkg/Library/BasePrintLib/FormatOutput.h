// The formatter's output: a cursor that never passes the end marker, and the character
// reads and copies that every body goes through.
#pragma once

#include <Uefi/BaseTypes.h>

// Private to the formatter (PrintLibInternal.cpp, FormatProgram.cpp): internal linkage, so
// that each step compiles into the routines that use it.
namespace {

// One character of a body: a byte, or a 16-bit unit stored little-endian (UTF-16 arguments
// need not be aligned).
UINT16 ReadCharacter(const UINT8 *Text, UINTN CharacterSize) {
  return CharacterSize == 1 ? Text[0] : static_cast<UINT16>(Text[0] | (Text[1] << 8));
}

// Characters before the terminator, at most Limit.
UINTN TextLength(const UINT8 *Text, UINTN CharacterSize, UINTN Limit) {
  UINTN Length = 0;
  for (; Length < Limit && (Text[0] | Text[CharacterSize - 1]) != 0; Text += CharacterSize) {
    ++Length;
  }
  return Length;
}

const UINT8 *Bytes(const void *Text) {
  return static_cast<const UINT8 *>(Text);
}

struct Output {
  UINT8 *Cursor;
  UINT8 *End;   // start + (BufferSize - 1) * CharacterSize, at most the top (OutputTo)
  UINTN Shift;  // log2 of the character size: 0 for ASCII, 1 for UTF-16

  // Characters that still fit before the end marker. The distance may exceed the largest
  // pointer difference (a UTF-16 buffer of unknown size), so it is taken between addresses.
  UINTN Room() const {
    return (reinterpret_cast<UINTN>(End) - reinterpret_cast<UINTN>(Cursor)) >> Shift;
  }

  // Writes one character at At, which must be below the end marker. Always two bytes: in
  // ASCII output the second is a zero at the next position, which is inside the buffer (at
  // worst it is the end marker) and is either overwritten by the next character or is where
  // the terminator goes.
  void Put(UINT8 *At, UINT16 Character) const {
    // ASCII output keeps the low 8 bits of a character.
    const UINT16 Unit = Shift != 0 ? Character : Character & 0xFF;
    __builtin_memcpy(At, &Unit, sizeof(Unit));
  }

  // Writes Character Count times while the cursor is below the end marker; a count of zero
  // or less writes nothing.
  void Fill(INTN Count, UINT16 Character) {
    UINT8 *At = Cursor;
    for (; Count > 0 && At < End; --Count, At += UINTN{1} << Shift) {
      Put(At, Character);
    }
    Cursor = At;
  }

  // Copies the characters of Text (TextSize bytes each) up to its terminator, at most Limit
  // of them, while the cursor is below the end marker.
  void Copy(const UINT8 *Text, UINTN TextSize, UINTN Limit) {
    const UINTN Fits = Room();
    if (Limit > Fits) {
      Limit = Fits;
    }
    UINTN Index = 0;
    if (TextSize == 1 && Shift == 0) {
      // ASCII text into ASCII output, the common case: eight characters per step while none
      // of them is the terminator (each is read only once the one before it is known not to
      // be), then one at a time.
      for (; Index + sizeof(UINT64) <= Limit && Text[Index] != 0 && Text[Index + 1] != 0 &&
             Text[Index + 2] != 0 && Text[Index + 3] != 0 && Text[Index + 4] != 0 &&
             Text[Index + 5] != 0 && Text[Index + 6] != 0 && Text[Index + 7] != 0;
           Index += sizeof(UINT64)) {
        __builtin_memcpy(Cursor + Index, Text + Index, sizeof(UINT64));
      }
      for (; Index < Limit && Text[Index] != 0; ++Index) {
        Cursor[Index] = Text[Index];
      }
    } else {
      for (; Index < Limit; ++Index) {
        const UINT16 Character = ReadCharacter(Text + Index * TextSize, TextSize);
        if (Character == 0) {
          break;
        }
        Put(Cursor + (Index << Shift), Character);
      }
    }
    Cursor += Index << Shift;
  }

  // Copies Length characters of literal text, none of them a terminator, while they fit.
  void CopyLiteral(const UINT8 *Text, UINTN Length) {
    const UINTN Fits = Room();
    if (Length > Fits) {
      Length = Fits;
    }
    if (Shift == 0) {
      __builtin_memcpy(Cursor, Text, Length);
    } else {
      for (UINTN Index = 0; Index < Length; ++Index) {
        Put(Cursor + (Index << Shift), Text[Index]);
      }
    }
    Cursor += Length << Shift;
  }

  // The terminator may take the position at the end marker, never one beyond it.
  void Terminate() {
    Cursor[0] = 0;
    if (Shift != 0) {
      Cursor[1] = 0;
    }
  }
};

// The output into BufferSize characters (at least one) at Buffer. A UTF-16 size that reaches
// past the top of the address space, such as the largest UINTN passed for "size unknown",
// ends at the last character that lies wholly below the top: the end marker is never a
// position beyond it, which would wrap around to below the buffer and leave no room at all.
// ASCII sizes are at most 1,000,000 and need no such limit.
Output OutputTo(void *Buffer, UINTN BufferSize, BOOLEAN Wide) {
  UINT8 *const Start = static_cast<UINT8 *>(Buffer);
  UINTN Characters = BufferSize - 1;
  if (Wide) {
    const UINTN BelowTop = ~reinterpret_cast<UINTN>(Start) >> 1;
    if (Characters > BelowTop) {
      Characters = BelowTop;
    }
    // Taken between addresses: the distance may exceed the largest pointer difference.
    return {Start, reinterpret_cast<UINT8 *>(reinterpret_cast<UINTN>(Start) + Characters * 2), 1};
  }
  return {Start, Start + Characters, 0};
}

}  // namespace
