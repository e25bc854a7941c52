// The formatter on generated formats and argument slots.
//
// Input: two bytes of BufferSize (characters, little-endian, below 1024), the format up to
// the first zero byte, then eight bytes per argument slot (missing bytes read as zero). A
// walk over the format finds which slots are pointers: those for %a, %s/%S, %g and %t always
// point at a valid object of that kind (or are null), chosen by the slot's value; every other
// slot carries its bytes unchanged.
//
// For every input the formatter runs twice into ASCII and twice into UTF-16 output, each time
// over a buffer of exactly BufferSize characters pre-filled with a different pattern, with
// exactly as many slots as the format uses. Checked:
//   - the result is below BufferSize (0 when BufferSize is 0) and a terminator follows it;
//   - nothing after the terminator is touched, and the result counts exactly the characters
//     written (the same in both runs, whatever the fill);
//   - the ASCII text is the low byte of every UTF-16 character, at the same count;
//   - no slot beyond those the format uses is read, no byte outside an argument is read
//     (AddressSanitizer), no check fires (a DeadLoop would throw).
#include <Host/Machine/SimMachine.h>
#include <Library/PrintLib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class SlotKind { Value, AsciiText, Utf16Text, Guid, Time };

// The slots the formatter reads for Format, in order, as the directive grammar defines them.
std::vector<SlotKind> SlotsOf(const char *Format) {
  std::vector<SlotKind> Slots;
  for (const char *Cursor = Format; *Cursor != 0; ++Cursor) {
    if (*Cursor != '%') {
      continue;
    }
    char Conversion = 0;
    for (;;) {
      const char Next = *++Cursor;
      if (Next == 0) {
        return Slots;  // the format ends inside the directive
      }
      if (Next == '*') {
        Slots.push_back(SlotKind::Value);
      } else if (std::strchr(".-+ ,Ll0123456789", Next) == nullptr) {
        Conversion = Next;
        break;
      }
    }
    switch (Conversion) {
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
      case 'c':
      case 'r':
        Slots.push_back(SlotKind::Value);
        break;
      case 'a':
        Slots.push_back(SlotKind::AsciiText);
        break;
      case 's':
      case 'S':
        Slots.push_back(SlotKind::Utf16Text);
        break;
      case 'g':
        Slots.push_back(SlotKind::Guid);
        break;
      case 't':
        Slots.push_back(SlotKind::Time);
        break;
      default:
        break;
    }
  }
  return Slots;
}

// Argument objects, each in an allocation of exactly its own size.
struct Arguments {
  std::vector<std::unique_ptr<unsigned char[]>> Storage;
  std::vector<const void *> Ascii, Utf16, Guids, Times;

  const void *Keep(const void *Bytes, size_t Size, size_t Offset = 0) {
    Storage.emplace_back(new unsigned char[Size + Offset]);
    std::memcpy(Storage.back().get() + Offset, Bytes, Size);
    return Storage.back().get() + Offset;
  }

  Arguments() {
    const std::string Long(300, 'w');
    for (const std::string &Text :
         {std::string(), std::string("abc"), std::string("ab\ncd\r"), Long}) {
      Ascii.push_back(Keep(Text.c_str(), Text.size() + 1));
    }
    const std::u16string Wide[] = {u"", u"A\u00E9\u263AB", u"\u0100\u4100x",
                                   std::u16string(200, u'\u263A')};
    for (const std::u16string &Text : Wide) {
      Utf16.push_back(Keep(Text.c_str(), (Text.size() + 1) * 2));
    }
    // Byte-aligned on purpose: GUIDs may sit at any address.
    const unsigned char Guid[16] = {0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                                    0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1};
    Guids.push_back(Keep(Guid, sizeof(Guid), 1));
    const unsigned char AllOnes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Guids.push_back(Keep(AllOnes, sizeof(AllOnes)));
    const EFI_TIME Time = {2016, 3, 7, 9, 5, 0, 0, 0, 0, 0, 0};
    const EFI_TIME Extreme = {65535, 255, 255, 255, 255, 255, 0, 0xFFFFFFFF, -1, 255, 0};
    Times.push_back(Keep(&Time, sizeof(Time)));
    Times.push_back(Keep(&Extreme, sizeof(Extreme)));
  }
};

// A slot for a pointer directive: null, or one of the valid objects of that kind.
UINT64 PointerSlot(const std::vector<const void *> &Pool, UINT64 Choice) {
  const UINT64 Pick = Choice % (Pool.size() + 1);
  return Pick == 0 ? 0 : reinterpret_cast<UINT64>(Pool[Pick - 1]);
}

[[noreturn]] void Fail(const char *What, const std::string &Format, OutputEncoding Encoding,
                       UINTN BufferSize) {
  std::fprintf(stderr, "formatter fuzz: %s (format \"%s\", %s output, BufferSize %llu)\n", What,
               Format.c_str(), Encoding == OutputEncoding::Ascii ? "ASCII" : "UTF-16",
               static_cast<unsigned long long>(BufferSize));
  std::abort();
}

// Runs the engine into a fresh buffer of BufferSize characters filled with Fill; returns the
// result and the whole buffer.
UINTN Run(const std::string &Format, OutputEncoding Encoding, UINTN BufferSize,
          const std::vector<UINT64> &Slots, unsigned char Fill, std::vector<unsigned char> &Out) {
  const UINTN Width = Encoding == OutputEncoding::Ascii ? 1 : 2;
  // BufferSize 0 still gets a valid address with a few bytes that must stay untouched.
  const size_t Bytes = BufferSize == 0 ? 8 : BufferSize * Width;
  std::unique_ptr<unsigned char[]> Buffer(new unsigned char[Bytes]);
  std::memset(Buffer.get(), Fill, Bytes);
  // Exactly the slots the format uses, so that reading one more is an out-of-bounds read.
  std::unique_ptr<UINT64[]> Marker(new UINT64[Slots.size()]);
  std::copy(Slots.begin(), Slots.end(), Marker.get());
  UINTN Count = 0;
  try {
    Count = FormatToBuffer(Buffer.get(), BufferSize, Encoding, Format.c_str(),
                           reinterpret_cast<VA_LIST>(Marker.get()));
  } catch (const sim::DeadLoopReached &Stop) {
    std::fprintf(stderr, "console: %s\n", Stop.Console.c_str());
    Fail("a check failed", Format, Encoding, BufferSize);
  }
  Out.assign(Buffer.get(), Buffer.get() + Bytes);
  return Count;
}

// Result in range, terminated, and exactly the characters before the terminator written.
// Returns the text (Count characters of Width bytes).
std::vector<unsigned char> CheckedText(const std::string &Format, OutputEncoding Encoding,
                                       UINTN BufferSize, const std::vector<UINT64> &Slots) {
  const UINTN Width = Encoding == OutputEncoding::Ascii ? 1 : 2;
  std::vector<unsigned char> First, Second;
  const UINTN Count = Run(Format, Encoding, BufferSize, Slots, 0x00, First);
  if (Run(Format, Encoding, BufferSize, Slots, 0xFF, Second) != Count) {
    Fail("the result depends on the buffer's old contents", Format, Encoding, BufferSize);
  }
  if (BufferSize == 0) {
    for (size_t Index = 0; Index < First.size(); ++Index) {
      if (First[Index] != 0x00 || Second[Index] != 0xFF) {
        Fail("BufferSize 0 wrote to the buffer", Format, Encoding, BufferSize);
      }
    }
    if (Count != 0) {
      Fail("BufferSize 0 returned a count", Format, Encoding, BufferSize);
    }
    return {};
  }
  if (Count >= BufferSize) {
    Fail("the result leaves no room for the terminator", Format, Encoding, BufferSize);
  }
  const size_t End = Count * Width;
  for (size_t Index = 0; Index < Width; ++Index) {
    if (First[End + Index] != 0 || Second[End + Index] != 0) {
      Fail("no terminator after the counted characters", Format, Encoding, BufferSize);
    }
  }
  for (size_t Index = End + Width; Index < First.size(); ++Index) {
    if (First[Index] != 0x00 || Second[Index] != 0xFF) {
      Fail("wrote past the terminator", Format, Encoding, BufferSize);
    }
  }
  if (std::memcmp(First.data(), Second.data(), End) != 0) {
    Fail("the counted characters were not all written", Format, Encoding, BufferSize);
  }
  First.resize(End);
  return First;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const Arguments Objects;
  if (Size < 2) {
    return 0;
  }
  const UINTN BufferSize = (Data[0] | (Data[1] << 8)) & 0x3FF;
  const uint8_t *Rest = Data + 2;
  const size_t RestSize = Size - 2;
  const auto *Terminator = static_cast<const uint8_t *>(std::memchr(Rest, 0, RestSize));
  const size_t FormatLength = Terminator == nullptr ? RestSize : Terminator - Rest;
  const std::string Format(reinterpret_cast<const char *>(Rest), FormatLength);
  const uint8_t *SlotBytes = Rest + FormatLength + (Terminator == nullptr ? 0 : 1);
  const size_t SlotBytesSize = Data + Size - SlotBytes;

  const std::vector<SlotKind> Kinds = SlotsOf(Format.c_str());
  std::vector<UINT64> Slots;
  for (size_t Index = 0; Index < Kinds.size(); ++Index) {
    UINT64 Value = 0;
    for (size_t Byte = 0; Byte < 8; ++Byte) {
      const size_t At = Index * 8 + Byte;
      if (At < SlotBytesSize) {
        Value |= static_cast<UINT64>(SlotBytes[At]) << (8 * Byte);
      }
    }
    switch (Kinds[Index]) {
      case SlotKind::Value:
        break;
      case SlotKind::AsciiText:
        Value = PointerSlot(Objects.Ascii, Value);
        break;
      case SlotKind::Utf16Text:
        Value = PointerSlot(Objects.Utf16, Value);
        break;
      case SlotKind::Guid:
        Value = PointerSlot(Objects.Guids, Value);
        break;
      case SlotKind::Time:
        Value = PointerSlot(Objects.Times, Value);
        break;
    }
    Slots.push_back(Value);
  }

  const auto Ascii = CheckedText(Format, OutputEncoding::Ascii, BufferSize, Slots);
  const auto Wide = CheckedText(Format, OutputEncoding::Utf16, BufferSize, Slots);
  if (Wide.size() != Ascii.size() * 2) {
    Fail("ASCII and UTF-16 output differ in length", Format, OutputEncoding::Utf16, BufferSize);
  }
  for (size_t Index = 0; Index < Ascii.size(); ++Index) {
    if (Wide[Index * 2] != Ascii[Index]) {
      Fail("ASCII output is not the low bytes of the UTF-16 output", Format, OutputEncoding::Utf16,
           BufferSize);
    }
  }
  return 0;
}
