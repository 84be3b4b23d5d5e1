/*
 * Checks UrlDecode on a table of short texts, well-formed and malformed, and names the text that
 * fails.
 */
#include "server/runtime/url_encoded.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(UrlDecodeTest, PlusPercentAndMalformedEscapes) {
  struct TCase {
    std::string Text, Decoded;
  };
  // The s suffix keeps the zero byte, at which a plain literal's conversion would stop.
  const TCase cases[] = {
      {"%41+B", "A B"}, {"%2b", "+"},   {"%2B", "+"}, {"ab%", "ab"},  {"a%4", "a4"},    {"%zz1", "?1"},
      {"%4g", "?"},     {"%00", "\0"s}, {"%", ""},    {"%%41", "?1"}, {"\xff", "\xff"}, {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(UrlDecode(c.Text), c.Decoded) << c.Text;
}

}  // namespace
