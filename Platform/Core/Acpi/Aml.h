// The few ACPI Machine Language encodings the core's DSDT is written in (ACPI 2.0, chapter
// 16): names, integers, packages, devices and buffers, and the resource descriptors of a
// _CRS (chapter 6.4). The writer never writes past its buffer; it notes the overflow instead.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::platform {

// A resource template: the descriptors of a _CRS buffer, closed by the end tag.
class ResourceTemplate {
 public:
  // WordBusNumber (ResourceProducer, MinFixed, MaxFixed, PosDecode, 0, Min, Max, 0, Length)
  void WordBusNumber(UINT16 Min, UINT16 Max);
  // IO (Decode16, Min, Min, 1, Length)
  void Io(UINT16 Min, UINT8 Length);
  // WordIO (ResourceProducer, MinFixed, MaxFixed, PosDecode, EntireRange, 0, Min, Max, 0, ...)
  void WordIo(UINT16 Min, UINT16 Max);
  // DWordMemory (ResourceProducer, PosDecode, MinFixed, MaxFixed, NonCacheable, ReadWrite,
  //              0, Min, Max, 0, Max - Min + 1)
  void DWordMemory(UINT32 Min, UINT32 Max);
  // Memory32Fixed (ReadWrite, Base, Length)
  void Memory32Fixed(UINT32 Base, UINT32 Length);
  // IRQNoFlags () {Irq}
  void IrqNoFlags(UINT8 Irq);
  // EndTag, with a checksum of 0 (the sum is not checked then).
  void End();

  const UINT8 *Bytes() const { return mBytes; }
  UINTN Size() const { return mSize; }
  bool Overflowed() const { return mOverflowed; }

 private:
  void Put(UINT64 Value, UINTN Bytes);
  UINT8 mBytes[160] = {};
  UINTN mSize = 0;
  bool mOverflowed = false;
};

class AmlWriter {
 public:
  AmlWriter(UINT8 *Buffer, UINTN Capacity) : mBuffer(Buffer), mCapacity(Capacity) {}

  // Name (Path, Integer), Name (Path, EisaId (Id)), Name (Path, Package () {...}),
  // Name (Path, ResourceTemplate () {...}).
  void NameInteger(const char *Path, UINT64 Value);
  void NameEisaId(const char *Path, const char *Id);
  void NamePackage(const char *Path, const UINT64 *Values, UINT8 Count);
  void NameResources(const char *Path, const ResourceTemplate &Resources);
  // Device (Path) { ... }: the body is what is written between the two calls.
  UINTN BeginDevice(const char *Path);
  void EndDevice(UINTN Begin);

  UINTN Size() const { return mSize; }
  bool Overflowed() const { return mOverflowed; }

 private:
  void Byte(UINT8 Value);
  void Bytes(const void *Data, UINTN Count);
  void Integer(UINT64 Value);
  // A path of 4-character segments separated by dots, "\\" for the root ("\\_SB.PCI0");
  // short segments are padded with underscores.
  void NameString(const char *Path);
  // Opens a package length at the current place; Close writes it, in as few bytes as
  // the length takes, in front of what was written since.
  UINTN OpenLength();
  void CloseLength(UINTN Begin);

  UINT8 *mBuffer;
  UINTN mCapacity;
  UINTN mSize = 0;
  bool mOverflowed = false;
};

}  // namespace keru::platform
