// Literal text of a format: runs of plain characters and the line breaks that leave as
// CR LF.
#pragma once

#include "FormatOutput.h"

// Private to the engine (PrintLibInternal.cpp): internal linkage, so that each step, used
// once, compiles into the engine itself.
namespace {

// The characters that end a run of literal text: a directive, the two line-break characters
// (which leave as CR LF) and the format's terminator. All but '%' lie at or below the
// carriage return, so any other character passes after two comparisons.
BOOLEAN EndsLiteral(UINT8 Character) {
  return Character == '%' ||
         (Character <= '\r' && (Character == 0 || Character == '\n' || Character == '\r'));
}

constexpr UINT64 kEveryByte = 0x0101010101010101;

// The top bit of each of the eight characters in Word that may end a literal run: a '%', or
// any control character up to the carriage return (the terminator among them). A byte below N
// makes (Byte - N) borrow into its top bit while its own top bit is clear; a borrow can only
// flag bytes above the first that is below N, so the lowest bit set marks the first such
// character exactly. A tab is marked too; the character loop sorts it out.
UINT64 LiteralStops(UINT64 Word) {
  const UINT64 Percent = Word ^ (kEveryByte * '%');
  const UINT64 Below =
      ((Word - kEveryByte * ('\r' + 1)) & ~Word) | ((Percent - kEveryByte) & ~Percent);
  return Below & (kEveryByte * 0x80);
}

// The partner of a line-break character in a CR LF pair, in either order.
CHAR8 OtherLineBreak(CHAR8 Character) {
  return static_cast<CHAR8>(Character ^ ('\n' ^ '\r'));
}

// Copies the literal characters at Format while they fit, up to the next directive, line
// break or the terminator, which stands at FormatEnd; the output's characters are
// CharacterSize bytes. Returns where the run ended.
const CHAR8 *CopyLiteralRun(Output &Out, const CHAR8 *Format, const CHAR8 *FormatEnd,
                            BOOLEAN Wide) {
  const UINTN CharacterSize = Wide ? 2 : 1;
  UINT8 *At = Out.Cursor;
  if (!Wide) {
    // Eight characters at a time (the terminator may be the eighth) while they fit and none
    // of them ends the run; then those of the next eight that come before its end.
    UINTN Words = static_cast<UINTN>(FormatEnd + 1 - Format);
    if (Words > static_cast<UINTN>(Out.End - At)) {
      Words = static_cast<UINTN>(Out.End - At);
    }
    for (Words /= sizeof(UINT64); Words != 0; --Words) {
      UINT64 Word;
      __builtin_memcpy(&Word, Format, sizeof(Word));
      const UINT64 Stops = LiteralStops(Word);
      if (Stops != 0) {
        const UINTN Before = static_cast<UINTN>(__builtin_ctzll(Stops)) / 8;
        if ((Before & 4) != 0) {
          __builtin_memcpy(At, Format, 4);
          At += 4;
          Format += 4;
        }
        if ((Before & 2) != 0) {
          __builtin_memcpy(At, Format, 2);
          At += 2;
          Format += 2;
        }
        if ((Before & 1) != 0) {
          *At++ = static_cast<UINT8>(*Format++);
        }
        break;
      }
      __builtin_memcpy(At, &Word, sizeof(Word));
      Format += sizeof(UINT64);
      At += sizeof(UINT64);
    }
  }
  // The format's terminator ends the run too.
  for (; At < Out.End && !EndsLiteral(static_cast<UINT8>(*Format)); ++Format, At += CharacterSize) {
    Out.Put(At, static_cast<UINT8>(*Format));
  }
  Out.Cursor = At;
  return Format;
}

// A line break at Format, with room for at least one character: either order of a CR LF
// pair is one, and a lone carriage return stays one. The terminator follows the last
// character, so Format[1] is always readable. Returns the character after the break.
const CHAR8 *EmitLineBreak(Output &Out, const CHAR8 *Format, UINTN CharacterSize) {
  const CHAR8 Character = *Format++;
  const BOOLEAN Pair = *Format == OtherLineBreak(Character);
  Format += Pair ? 1 : 0;
  Out.Put(Out.Cursor, '\r');
  Out.Cursor += CharacterSize;
  if ((Pair || Character == '\n') && Out.Cursor < Out.End) {
    Out.Put(Out.Cursor, '\n');
    Out.Cursor += CharacterSize;
  }
  return Format;
}

}  // namespace
