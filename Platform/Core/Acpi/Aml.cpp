#include "Acpi/Aml.h"

#include "Machine/Memory.h"

namespace keru::platform {
namespace {

// AML opcodes and prefixes.
constexpr UINT8 kZeroOp = 0x00;
constexpr UINT8 kOneOp = 0x01;
constexpr UINT8 kNameOp = 0x08;
constexpr UINT8 kBytePrefix = 0x0A;
constexpr UINT8 kWordPrefix = 0x0B;
constexpr UINT8 kDWordPrefix = 0x0C;
constexpr UINT8 kQWordPrefix = 0x0E;
constexpr UINT8 kBufferOp = 0x11;
constexpr UINT8 kPackageOp = 0x12;
constexpr UINT8 kDualNamePrefix = 0x2E;
constexpr UINT8 kMultiNamePrefix = 0x2F;
constexpr UINT8 kExtOpPrefix = 0x5B;
constexpr UINT8 kDeviceOp = 0x82;
constexpr UINT8 kRootChar = '\\';

// Resource descriptor tags and their flags.
constexpr UINT8 kIrqNoFlagsTag = 0x22;
constexpr UINT8 kIoTag = 0x47;
constexpr UINT8 kEndTag = 0x79;
constexpr UINT8 kMemory32FixedTag = 0x86;
constexpr UINT8 kDWordAddressTag = 0x87;
constexpr UINT8 kWordAddressTag = 0x88;
constexpr UINT8 kMemoryRange = 0, kIoRange = 1, kBusNumberRange = 2;
constexpr UINT8 kProducerMinMaxFixed = 0x0C;  // producer, positive decode, both ends fixed
constexpr UINT8 kIoEntireRange = 0x03;
constexpr UINT8 kMemoryReadWrite = 0x01;  // and non-cacheable
constexpr UINT8 kIoDecode16 = 0x01;

}  // namespace

void ResourceTemplate::Put(UINT64 Value, UINTN Bytes) {
  if (mSize + Bytes > sizeof(mBytes)) {
    mOverflowed = true;
    return;
  }
  for (UINTN Index = 0; Index < Bytes; Index++) {
    mBytes[mSize++] = (UINT8)(Value >> (8 * Index));
  }
}

void ResourceTemplate::WordBusNumber(UINT16 Min, UINT16 Max) {
  Put(kWordAddressTag, 1);
  Put(13, 2);
  Put(kBusNumberRange, 1);
  Put(kProducerMinMaxFixed, 1);
  Put(0, 1);
  Put(0, 2);  // granularity
  Put(Min, 2);
  Put(Max, 2);
  Put(0, 2);  // translation
  Put((UINT16)(Max - Min + 1), 2);
}

void ResourceTemplate::Io(UINT16 Min, UINT8 Length) {
  Put(kIoTag, 1);
  Put(kIoDecode16, 1);
  Put(Min, 2);
  Put(Min, 2);
  Put(1, 1);  // alignment
  Put(Length, 1);
}

void ResourceTemplate::WordIo(UINT16 Min, UINT16 Max) {
  Put(kWordAddressTag, 1);
  Put(13, 2);
  Put(kIoRange, 1);
  Put(kProducerMinMaxFixed, 1);
  Put(kIoEntireRange, 1);
  Put(0, 2);
  Put(Min, 2);
  Put(Max, 2);
  Put(0, 2);
  Put((UINT16)(Max - Min + 1), 2);
}

void ResourceTemplate::DWordMemory(UINT32 Min, UINT32 Max) {
  Put(kDWordAddressTag, 1);
  Put(23, 2);
  Put(kMemoryRange, 1);
  Put(kProducerMinMaxFixed, 1);
  Put(kMemoryReadWrite, 1);
  Put(0, 4);
  Put(Min, 4);
  Put(Max, 4);
  Put(0, 4);
  Put(Max - Min + 1, 4);
}

void ResourceTemplate::Memory32Fixed(UINT32 Base, UINT32 Length) {
  Put(kMemory32FixedTag, 1);
  Put(9, 2);
  Put(kMemoryReadWrite, 1);
  Put(Base, 4);
  Put(Length, 4);
}

void ResourceTemplate::IrqNoFlags(UINT8 Irq) {
  Put(kIrqNoFlagsTag, 1);
  Put(1u << Irq, 2);
}

void ResourceTemplate::End() {
  Put(kEndTag, 1);
  Put(0, 1);
}

void AmlWriter::Byte(UINT8 Value) {
  if (mSize >= mCapacity) {
    mOverflowed = true;
    return;
  }
  mBuffer[mSize++] = Value;
}

void AmlWriter::Bytes(const void *Data, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Byte(((const UINT8 *)Data)[Index]);
  }
}

void AmlWriter::Integer(UINT64 Value) {
  UINTN Width = 8;
  if (Value <= 1) {
    Byte(Value == 0 ? kZeroOp : kOneOp);
    return;
  } else if (Value <= 0xFF) {
    Byte(kBytePrefix);
    Width = 1;
  } else if (Value <= 0xFFFF) {
    Byte(kWordPrefix);
    Width = 2;
  } else if (Value <= 0xFFFFFFFF) {
    Byte(kDWordPrefix);
    Width = 4;
  } else {
    Byte(kQWordPrefix);
  }
  for (UINTN Index = 0; Index < Width; Index++) {
    Byte((UINT8)(Value >> (8 * Index)));
  }
}

void AmlWriter::NameString(const char *Path) {
  if (*Path == kRootChar) {
    Byte(kRootChar);
    Path++;
  }
  UINTN Segments = 1;
  for (const char *Scan = Path; *Scan != '\0'; Scan++) {
    Segments += *Scan == '.' ? 1 : 0;
  }
  if (Segments == 2) {
    Byte(kDualNamePrefix);
  } else if (Segments > 2) {
    Byte(kMultiNamePrefix);
    Byte((UINT8)Segments);
  }
  while (true) {
    UINTN Length = 0;
    while (Path[Length] != '\0' && Path[Length] != '.') {
      Length++;
    }
    for (UINTN Index = 0; Index < 4; Index++) {
      Byte(Index < Length ? (UINT8)Path[Index] : (UINT8)'_');
    }
    if (Path[Length] == '\0') {
      return;
    }
    Path += Length + 1;
  }
}

UINTN AmlWriter::OpenLength() {
  return mSize;
}

void AmlWriter::CloseLength(UINTN Begin) {
  const UINTN Content = mSize - Begin;
  UINTN Extra = 0;  // bytes after the lead byte
  while (Extra < 3 && Content + 1 + Extra > (Extra == 0 ? 0x3Fu : (0x10u << (8 * Extra)) - 1)) {
    Extra++;
  }
  const UINTN Length = Content + 1 + Extra;
  if (mOverflowed || mSize + 1 + Extra > mCapacity) {
    mOverflowed = true;
    return;
  }
  CopyBytes(mBuffer + Begin + 1 + Extra, mBuffer + Begin, Content);
  mSize += 1 + Extra;
  if (Extra == 0) {
    mBuffer[Begin] = (UINT8)Length;
    return;
  }
  mBuffer[Begin] = (UINT8)(Extra << 6 | (Length & 0x0F));
  for (UINTN Index = 0; Index < Extra; Index++) {
    mBuffer[Begin + 1 + Index] = (UINT8)(Length >> (4 + 8 * Index));
  }
}

void AmlWriter::NameInteger(const char *Path, UINT64 Value) {
  Byte(kNameOp);
  NameString(Path);
  Integer(Value);
}

void AmlWriter::NameEisaId(const char *Path, const char *Id) {
  // Three letters of five bits each, then four hexadecimal digits.
  auto Hex = [](char Digit) -> UINT8 {
    return (UINT8)(Digit <= '9' ? Digit - '0' : Digit - 'A' + 10);
  };
  const UINT8 First = (UINT8)(Id[0] - 0x40), Second = (UINT8)(Id[1] - 0x40),
              Third = (UINT8)(Id[2] - 0x40);
  const UINT8 Packed[4] = {(UINT8)(First << 2 | Second >> 3), (UINT8)((Second & 7) << 5 | Third),
                           (UINT8)(Hex(Id[3]) << 4 | Hex(Id[4])),
                           (UINT8)(Hex(Id[5]) << 4 | Hex(Id[6]))};
  Byte(kNameOp);
  NameString(Path);
  Byte(kDWordPrefix);
  Bytes(Packed, sizeof(Packed));
}

void AmlWriter::NamePackage(const char *Path, const UINT64 *Values, UINT8 Count) {
  Byte(kNameOp);
  NameString(Path);
  Byte(kPackageOp);
  const UINTN Begin = OpenLength();
  Byte(Count);
  for (UINT8 Index = 0; Index < Count; Index++) {
    Integer(Values[Index]);
  }
  CloseLength(Begin);
}

void AmlWriter::NameResources(const char *Path, const ResourceTemplate &Resources) {
  if (Resources.Overflowed()) {
    mOverflowed = true;
    return;
  }
  Byte(kNameOp);
  NameString(Path);
  Byte(kBufferOp);
  const UINTN Begin = OpenLength();
  Integer(Resources.Size());
  Bytes(Resources.Bytes(), Resources.Size());
  CloseLength(Begin);
}

UINTN AmlWriter::BeginDevice(const char *Path) {
  Byte(kExtOpPrefix);
  Byte(kDeviceOp);
  const UINTN Begin = OpenLength();
  NameString(Path);
  return Begin;
}

void AmlWriter::EndDevice(UINTN Begin) {
  CloseLength(Begin);
}

}  // namespace keru::platform
