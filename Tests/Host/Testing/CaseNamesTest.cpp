// Case names made from table rows: GoogleTest's alphabet, stable, distinct.
#include <Host/Testing/CaseNames.h>

#include <gtest/gtest.h>

namespace {

using keru::test::CaseNames;
using keru::test::TextName;

TEST(CaseNamesTest, TextBecomesLettersDigitsAndWords) {
  EXPECT_EQ(TextName("%-5d|"), "PcMinus5dBar");
  EXPECT_EQ(TextName("a\r\nb\x80"), "aCrLfbx80");
  EXPECT_EQ(TextName("`anonymous namespace'::RouterPpi"),
            "QuoteanonymousSpnamespaceQuoteColonColonRouterPpi");
  EXPECT_EQ(TextName(""), "Empty");
  EXPECT_EQ(TextName("0123456789", 4), "0123");
}

TEST(CaseNamesTest, EachNameIsHandedOutOnce) {
  CaseNames Names;
  EXPECT_EQ(Names.Take({"Pcd"}), "Pcd");
  EXPECT_EQ(Names.Take({"Pcd", "Pcd_5"}), "Pcd_5");
  EXPECT_EQ(Names.Take({"Pcd", "Pcd_5"}), "Pcd_5_2");
  EXPECT_EQ(Names.Take({"Pcd"}), "Pcd_2");
}

}  // namespace
