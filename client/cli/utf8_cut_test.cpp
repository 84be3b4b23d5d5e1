#include "client/cli/utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CompleteUtf8LengthTest, HoldsBackOnlyACutSequence) {
  struct TCase {
    std::string Bytes;
    size_t Complete;
  };
  const TCase cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9", 2},      // é whole
      {"a\xc3", 1},         // é cut after its lead
      {"\xe2\x82\xac", 3},  // € whole
      {"x\xe2\x82", 1},     // € cut after two bytes
      {"x\xe2", 1},
      {"\xf0\x9f\x94\xa5", 4},  // a 4-byte character whole
      {"\xf0\x9f\x94", 0},
      {"ab\xf0", 2},
      {"\xa9", 1},  // a lone continuation byte: broken, not cut
      {"\x80\x80\x80\x80\x80", 5},
      {"\xc3\xa9\xa9", 3},  // a continuation too many: broken, not cut
      {"\xff", 1},          // never a lead byte
      {"\xc0", 1},          // an overlong lead: broken, not cut
      {"\xc3\r\n", 3},      // a cut followed by more text is broken, not cut
  };
  for (const TCase& c : cases) EXPECT_EQ(CompleteUtf8Length(c.Bytes), c.Complete) << c.Bytes;
}

}  // namespace
