// What the variable store's tests share: a store over a simulated flash, variables by name,
// and a snapshot of every variable to compare a store against.
#pragma once

#include <Host/SimulatedFlash/SimulatedFlash.h>
#include <Host/VariableStore/VariableStore.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace keru::test {

inline constexpr EFI_GUID kVendorA = {
    0x7235c51c, 0x0c80, 0x4cab, {0x87, 0xac, 0x3b, 0x08, 0x4a, 0x63, 0x04, 0xb1}};
inline constexpr EFI_GUID kVendorB = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr UINT32 kNvBsRt = 7;

using Bytes = std::vector<UINT8>;
// Variable name (narrow) and vendor's first GUID field -> attributes and data.
using Contents = std::map<std::pair<std::string, UINT32>, std::pair<UINT32, Bytes>>;

class FlashStore {
 public:
  explicit FlashStore(UINT64 Size = varstore::kPlatformFlashSize, UINT32 BlockSize = 4096)
      : Flash(Size, BlockSize) {}

  // Starts the store (as a boot does) and keeps its report.
  bool Start();
  EFI_STATUS Set(const std::string &Name, const Bytes &Data, UINT32 Attributes = kNvBsRt,
                 const EFI_GUID &Vendor = kVendorA);
  EFI_STATUS Delete(const std::string &Name, const EFI_GUID &Vendor = kVendorA);
  // The data, or EFI_NOT_FOUND as the status.
  EFI_STATUS Get(const std::string &Name, Bytes *Data, UINT32 *Attributes = nullptr,
                 const EFI_GUID &Vendor = kVendorA);
  // Every variable by GetNextVariableName, with its data; duplicates are test failures.
  Contents List();
  std::string ReportText() const;

  SimulatedFlash Flash;
  varstore::Store State = {};
  std::vector<std::string> Report;
};

std::u16string Wide(const std::string &Text);
std::string Narrow(const CHAR16 *Text);
Bytes Value(UINT32 Number, UINTN Size = 8);

}  // namespace keru::test
