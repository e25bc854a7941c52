// The status log reader on arbitrary files: whatever the bytes, it returns "ok" or
// "malformed", explains a malformed file on its error stream, and never reads outside the
// file (AddressSanitizer) or crashes.
#include <Tools/StatusLog/StatusLog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Exactly the file's bytes, so that a read past its end is an out-of-bounds read.
  const std::vector<UINT8> Image(Data, Data + Size);
  std::ostringstream Out;
  std::ostringstream Err;
  const int Status = statuslog::PrintStatusLog(Image, "fuzz.hob", Out, Err);
  if (Status != statuslog::kExitOk && Status != statuslog::kExitMalformed) {
    std::fprintf(stderr, "statuslog fuzz: exit status %d for a %zu-byte file\n", Status, Size);
    std::abort();
  }
  if (Status == statuslog::kExitMalformed && Err.str().rfind("fuzz.hob", 0) != 0) {
    std::fprintf(stderr, "statuslog fuzz: a malformed file without an error line naming it\n");
    std::abort();
  }
  return 0;
}
