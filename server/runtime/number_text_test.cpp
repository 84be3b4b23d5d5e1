/*
 * Runs one table of texts through both the unsigned and the signed reader, covering the base
 * prefixes, signs, blanks, and the limits of range and length.
 */
#include "server/runtime/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NumberTextTest, EveryFormAndItsLimits) {
  struct TCase {
    std::string Text;
    uint32_t UnsignedValue;
    int32_t SignedValue;
  };
  // Expected 0 also stands for a refused text. Some rows differ by reader: 4294967295 fits only
  // the unsigned one, -2147483648 only the signed one.
  const TCase cases[] = {
      {"20", 20, 20},
      {"$14", 20, 20},
      {"0x14", 20, 20},
      {"0X14", 20, 20},
      {"&24", 20, 20},
      {"%10100", 20, 20},
      {" \t20", 20, 20},
      {"20 ", 0, 0},
      {"-5", 0, -5},
      {"+7", 7, 7},
      {"", 0, 0},
      {"abc", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 0},
      {"4294967296", 0, 0},
      {"2147483647", 2147483647u, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"-2147483649", 0, 0},
      {"$", 0, 0},
      {"0x", 0, 0},
      {"%12", 0, 0},
      {"&8", 0, 0},
      {std::string(255, '0'), 0, 0},
      {std::string(256, '0'), 0, 0},
      {"+-1", 0, 0},
  };
  for (const TCase& c : cases) {
    // The quotes around the text make leading and trailing blanks visible in a failure message.
    EXPECT_EQ(TextToUInt32(c.Text), c.UnsignedValue) << "'" << c.Text << "'";
    EXPECT_EQ(TextToInt32(c.Text), c.SignedValue) << "'" << c.Text << "'";
  }
}

}  // namespace
