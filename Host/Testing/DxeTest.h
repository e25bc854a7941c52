// Test fixture for code that runs on the DXE double: a fresh simulated machine, a DXE core
// over its own pool region, and a variable store that outlives the core so that a test can
// reboot. Library pointers (gBS, gRT, the HII protocols ...) are reset to zero at every boot,
// as they are when an image is loaded; ConnectLibraries() sets them for tests that call
// library code without going through a driver entry point.
#pragma once

#include <Host/DxeCore/DxeCore.h>
#include <Host/Testing/MachineTest.h>

#include <memory>
#include <string>
#include <vector>

namespace keru::test {

class DxeTest : public MachineTest {
 protected:
  void SetUp() override;
  // Checks that nobody freed a foreign buffer or wrote past a pool buffer.
  void TearDown() override;

  // Ends the current boot (if any) and starts a new one with the same variable store.
  void Reboot();
  // Points the driver libraries at the core, with ImageHandle as the image.
  void ConnectLibraries();

  dxe::DxeCore &Core() { return *Current; }
  dxe::VariableStore &Store() { return Variables; }
  EFI_HANDLE ImageHandle = nullptr;

  // The live pool buffers of the current boot, for failure messages.
  std::string LivePool();

 private:
  std::vector<UINT8> Region;
  dxe::VariableStore Variables;
  std::unique_ptr<dxe::DxeCore> Current;
};

// Line of the first check in SourceFile (path below the project root) whose text is
// Condition, i.e. the line where "ASSERT (Condition)" is written; 0 when there is none.
UINTN CheckLine(const std::string &SourceFile, const std::string &Condition, UINTN Occurrence = 1);

using Bytes = std::vector<UINT8>;

// A string package for Language holding Texts as ids 1, 2, ... (UCS-2 blocks, then the end).
Bytes StringPackage(const std::string &Language, const std::vector<std::string> &Texts);
// A package list: the header with Guid, the packages, the end package.
Bytes PackageListBytes(const EFI_GUID &Guid, const std::vector<Bytes> &Packages);
// A package blob as a driver stores it: the 4-byte blob length, then the package.
Bytes Blob(const Bytes &Package);

// UTF-16 helpers for tests.
std::u16string Utf16(const std::string &Text);
std::string Narrow(const CHAR16 *Text);

}  // namespace keru::test
