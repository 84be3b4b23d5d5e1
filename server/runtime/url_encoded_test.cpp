/*
 * Runs UrlDecode over a table of whole texts, covering plus signs, hex digits in both cases, a
 * decoded zero byte and escapes cut short or malformed.
 */
#include "server/runtime/url_encoded.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(UrlDecodeTest, PlusPercentAndMalformedEscapes) {
  struct Case {
    std::string text, decoded;
  };
  const Case cases[] = {
      {"%41+B", "A B"}, {"%2b", "+"},   {"%2B", "+"}, {"ab%", "ab"},  {"a%4", "a4"},    {"%zz1", "?1"},
      {"%4g", "?"},     {"%00", "\0"s}, {"%", ""},    {"%%41", "?1"}, {"\xff", "\xff"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.text), c.decoded) << c.text;
}

}  // namespace
