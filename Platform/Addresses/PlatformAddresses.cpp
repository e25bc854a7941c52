// keru-platform-addresses: writes the fixed addresses of the boot protocol, as the core
// defines them, as KEY=VALUE lines that the harness sources (bash).
//
//   keru-platform-addresses FILE
//
// The harness writes the boot manifest and stages the image files with -device loader;
// it takes every address, offset and flag from this file, so that it and the core read
// one table. Exit status 0 when FILE was written, 1 when it could not be, 2 on a usage error.
#include <Platform/Core/Images/ImagePlacements.h>
#include <Platform/Core/Machine/Machine.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

using namespace keru::platform;

static_assert(sizeof(kImagePlacementValues) / sizeof(kImagePlacementValues[0]) == kImageCount);

std::string Lines() {
  std::string Text =
      "# The test platform's fixed addresses (Platform/Core/Machine/Machine.h), written by\n"
      "# keru-platform-addresses at build time; sourced by Platform/Scripts/boot-scenario.sh.\n";
  // Addresses and flags in hexadecimal, sizes in decimal (printf widths take them).
  auto Add = [&Text](const char *Key, unsigned long long Value, bool Hex = true) {
    char Line[96];
    std::snprintf(Line, sizeof(Line), Hex ? "%s=0x%08llX\n" : "%s=%llu\n", Key, Value);
    Text += Line;
  };
  const unsigned long long Manifest = kManifestAddress;
  Add("KERU_MANIFEST_ADDRESS", Manifest);
  Add("KERU_MANIFEST_SIGNATURE", kManifestSignature);
  Add("KERU_MANIFEST_FLAGS", Manifest + offsetof(BootManifest, Flags));
  Add("KERU_MANIFEST_IMAGE_SIZES", Manifest + offsetof(BootManifest, ImageFileSize));
  Add("KERU_MANIFEST_SCENARIO_NAME", Manifest + offsetof(BootManifest, ScenarioName));
  Add("KERU_MANIFEST_SCENARIO_NAME_SIZE", sizeof(BootManifest::ScenarioName), false);
  Add("KERU_MANIFEST_CONSOLE_ATTACHED", kManifestConsoleAttached);
  Add("KERU_MANIFEST_MACHINE_Q35", kManifestMachineQ35);
  Add("KERU_MANIFEST_SECOND_PROCESSOR", kManifestSecondProcessor);
  Add("KERU_MANIFEST_SCREENSHOTS", kManifestScreenshots);
  Add("KERU_MANIFEST_DEBUGGER", kManifestDebugger);
  Add("KERU_STAGING_BASE", kStagingBase);
  Add("KERU_STAGING_SLOT_SIZE", kStagingSlotSize);
  // The staging slots and the manifest's file sizes are in image order.
  Text += "KERU_IMAGE_NAMES='";
  for (UINTN Index = 0; Index < kImageCount; ++Index) {
    Text += (Index == 0 ? "" : " ");
    Text += kImagePlacementValues[Index].Name;
  }
  Text += "'\n";
  return Text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: keru-platform-addresses FILE\n");
    return 2;
  }
  const std::string Text = Lines();
  // Written next to the target and renamed, so that no half-written file is ever sourced.
  const std::string Partial = std::string(argv[1]) + ".partial";
  std::FILE *File = std::fopen(Partial.c_str(), "w");
  bool Written = File != nullptr && std::fwrite(Text.data(), 1, Text.size(), File) == Text.size();
  if (File != nullptr && std::fclose(File) != 0) {
    Written = false;
  }
  if (!Written || std::rename(Partial.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    std::remove(Partial.c_str());
    return 1;
  }
  return 0;
}
