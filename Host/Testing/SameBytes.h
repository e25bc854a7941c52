// Byte-for-byte comparison for tests: where memcmp's result says only that two areas differ,
// EXPECT_SAME_BYTES says at which offset they first differ and shows both sides around it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace keru::test {

// The predicate formatter behind EXPECT_SAME_BYTES / ASSERT_SAME_BYTES: success when the Size
// bytes at Actual equal those at Expected; otherwise a message with the number of differing
// bytes, the first differing offset, and a row of up to 16 bytes of each side around it.
::testing::AssertionResult SameBytesFormat(const char *ActualText, const char *ExpectedText,
                                           const char *SizeText, const void *Actual,
                                           const void *Expected, std::size_t Size);

}  // namespace keru::test

#define EXPECT_SAME_BYTES(Actual, Expected, Size) \
  EXPECT_PRED_FORMAT3(::keru::test::SameBytesFormat, Actual, Expected, Size)
#define ASSERT_SAME_BYTES(Actual, Expected, Size) \
  ASSERT_PRED_FORMAT3(::keru::test::SameBytesFormat, Actual, Expected, Size)
