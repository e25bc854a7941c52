// What an image publishes and which known GUIDs it carries, read from the image alone.
//
// A PEI module publishes PPIs through EFI_PEI_PPI_DESCRIPTOR records in its data: a flags
// word with the PPI bit, then the addresses of a GUID and of the interface. In the image both
// addresses are base-relocated, which tells a descriptor apart from any other bytes. A DXE
// driver installs protocols by call arguments, which leave no record; for those the reader
// relies on which protocol GUIDs the image carries and on knowing which protocols drivers
// install (the table in Guids.cpp).
#pragma once

#include "Guids.h"
#include "PeImage.h"

#include <vector>

namespace keru::tools {

// PI descriptor flags.
inline constexpr std::uint32_t kPpiFlagPpi = 0x00000010;
inline constexpr std::uint32_t kPpiFlagNotifyCallback = 0x00000020;
inline constexpr std::uint32_t kPpiFlagNotifyDispatch = 0x00000040;
inline constexpr std::uint32_t kPpiFlagTerminateList = 0x80000000;

struct PpiDescriptor {
  std::uint32_t Rva = 0;  // of the descriptor
  std::uint32_t Flags = 0;
  GuidBytes Guid{};
  std::uint32_t GuidRva = 0;
  bool HasInterface = false;  // false for signal PPIs, whose interface pointer is null
};

struct CarriedGuid {
  GuidBytes Guid{};
  std::uint32_t Rva = 0;  // first place
  const KnownGuid *Known = nullptr;
};

struct Publications {
  std::vector<PpiDescriptor> Ppis;           // descriptors that install a PPI
  std::vector<PpiDescriptor> Notifications;  // descriptors that ask for a notification
  std::vector<CarriedGuid> Protocols;        // protocols that drivers install, carried here
  std::vector<CarriedGuid> Others;           // every other known GUID carried here
};

Publications FindPublications(const PeImage &Image);

}  // namespace keru::tools
