// Both PE32+ readers of the tree on arbitrary files, and with them the layout they share
// (Tools/PeFormat): the test core's loader either loads a file inside the destination or
// refuses it with a status that has a description, and the reader behind ./keru info either
// reads it or says why not; neither reads outside the file nor writes outside the destination
// (AddressSanitizer), and the search for published PPIs and known GUIDs ends on whatever
// sizes the headers claim. A file the loader takes is one the reader can read.
#include <Images/PeLoader.h>
#include <PeImage.h>
#include <Publications.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr UINTN kCapacity = 64 * 1024;
constexpr UINT64 kLoadAddress = 0x7F000000;

[[noreturn]] void Fail(const char *What, const keru::platform::LoadedImage &Result) {
  std::fprintf(stderr, "peloader fuzz: %s (status %u, found 0x%llX)\n", What,
               static_cast<unsigned>(Result.Status), static_cast<unsigned long long>(Result.Found));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace keru::platform;
  // Exact-size copies: one byte beyond the file or the destination is out of bounds.
  std::unique_ptr<UINT8[]> File(new UINT8[Size]);
  std::memcpy(File.get(), Data, Size);
  std::unique_ptr<UINT8[]> Destination(new UINT8[kCapacity]);

  const LoadRequest Request = {File.get(),   Size,      Destination.get(),
                               kLoadAddress, kCapacity, kSubsystemEfiBootServiceDriver};
  const LoadedImage Result = LoadPeImage(Request);

  const char *Description = DescribeLoadStatus(Result.Status);
  if (Description == nullptr || Description[0] == 0) {
    Fail("a status without a description", Result);
  }
  const keru::tools::ParseResult Read =
      keru::tools::ParsePeImage(std::vector<std::uint8_t>(Data, Data + Size));
  if (!Read.Image && Read.Error.empty()) {
    Fail("the reader refused a file without saying why", Result);
  }
  if (Result.Status == LoadStatus::Loaded && !Read.Image) {
    Fail("the reader refused a file that the loader took", Result);
  }
  if (Read.Image) {
    // What keru info looks for next: PPI descriptors and known GUIDs, whatever the headers
    // claim about the sections' sizes.
    (void)keru::tools::FindPublications(*Read.Image);
  }
  if (Result.Status == LoadStatus::Loaded) {
    if (Result.Base != kLoadAddress) {
      Fail("loaded at another address", Result);
    }
    if (Result.Size == 0 || Result.Size > kCapacity) {
      Fail("loaded with a size outside the destination", Result);
    }
    if (Result.Entry < Result.Base || Result.Entry >= Result.Base + Result.Size) {
      Fail("an entry point outside the loaded image", Result);
    }
  }
  return 0;
}
