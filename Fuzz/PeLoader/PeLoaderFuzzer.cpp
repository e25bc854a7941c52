// The test core's PE32+ loader, compiled for the host, on arbitrary files: every file is
// either loaded inside the destination or refused with a status that has a description;
// nothing is read outside the file or written outside the destination (AddressSanitizer).
#include <PeLoader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
