/*
 * Pins the one-based positions and the single left-to-right pass of the replacement.
 */
#include "server/runtime/runtime_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextOpsTest, FindSubstrAndReplaceAll) {
  EXPECT_EQ(FindSubstr("abcabc", "ca"), 3u);
  EXPECT_EQ(FindSubstr("abc", "x"), 0u);
  EXPECT_EQ(FindSubstr("abc", ""), 1u);
  // Replacing a text by itself ends, because inserted text is not searched again.
  EXPECT_EQ(ReplaceAll("a{{X}}b{{X}}", "{{X}}", "{{X}}"), "a{{X}}b{{X}}");
  EXPECT_EQ(ReplaceAll("a{{X}}b{{X}}", "{{X}}", "/srv"), "a/srvb/srv");
  EXPECT_EQ(ReplaceAll("a{{x}}b", "{{X}}", "/srv"), "a{{x}}b");
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
}

}  // namespace
