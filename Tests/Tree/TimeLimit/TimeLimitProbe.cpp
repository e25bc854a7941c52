// A host test that can be made to loop: with KERU_TIME_LIMIT_PROBE=loop it reports a failure
// and then never ends, the way a test does whose HOB walk meets a record of length 0.
// tree.a-looping-test-fails-at-its-limit runs it so and expects CTest to end it, failed, at
// the limit keru_host_test gave it. Run by the suite itself, it returns at once.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

TEST(TimeLimitProbe, LoopsWhenAsked) {
  const char *Mode = std::getenv("KERU_TIME_LIMIT_PROBE");
  if (Mode == nullptr || std::string_view(Mode) != "loop") {
    return;
  }
  ADD_FAILURE() << "the probe loops from here on";
  for (volatile bool forever = true; forever;) {
  }
}
