// PE32+ loader of the test core: places an image section by section at an address of our
// choosing, applies its base relocations and refuses what the firmware could not run.
//
// It has no machine dependencies, so the host build tests it on crafted files.
#pragma once

#include <Tools/PeFormat/PeFormat.h>
#include <Uefi/BaseTypes.h>

namespace keru::platform {

enum class LoadStatus : UINT32 {
  Loaded,
  FileTooSmall,
  NoDosSignature,
  HeadersOutsideFile,
  NoPeSignature,
  WrongMachine,    // Found: the COFF machine
  NotExecutable,   // Found: the COFF characteristics
  NotPe32Plus,     // Found: the optional header magic
  WrongSubsystem,  // Found: the subsystem
  BadAlignment,    // Found: the section alignment
  ImageTooLarge,   // Found: SizeOfImage
  BadSectionTable,
  SectionOutsideFile,     // Found: section index
  SectionOutsideImage,    // Found: section index
  MisalignedLoadAddress,  // Found: the load address
  RelocationsStripped,
  BadRelocationDirectory,
  BadRelocationBlock,         // Found: block offset within the directory
  UnsupportedRelocationType,  // Found: the type
  RelocationOutsideImage,     // Found: the target RVA
  EntryOutsideCode,           // Found: AddressOfEntryPoint
};

struct LoadRequest {
  const UINT8 *File;
  UINTN FileSize;
  // Where the image goes in the loader's own view, and the address it runs at.
  UINT8 *Destination;
  UINT64 LoadAddress;
  UINTN Capacity;
  UINT16 Subsystem;  // expected subsystem
};

struct LoadedImage {
  LoadStatus Status;
  UINT64 Found;     // the offending value for a refusal
  UINT64 Expected;  // what was expected, where that is one value
  UINT64 Base;
  UINT64 Size;
  UINT64 Entry;
  UINT64 PreferredBase;
  UINT32 RelocationsApplied;
  UINT32 SectionCount;
};

// The format's numbers, from the one PE32+ layout of the tree.
using pe::kMachineX64;
using pe::kPe32PlusMagic;
using pe::kSubsystemEfiBootServiceDriver;
inline constexpr UINT16 kRelocationAbsolute = pe::kRelocAbsolute;
inline constexpr UINT16 kRelocationDir64 = pe::kRelocDir64;

LoadedImage LoadPeImage(const LoadRequest &Request);

// A sentence for the refusal, to be followed by Found/Expected where they apply.
const char *DescribeLoadStatus(LoadStatus Status);

}  // namespace keru::platform
