/*
 * Checks CompileStatusFromHeader against a table: 255 passes but 256 gives -1, and outer blanks
 * and leading zeros are accepted while inner blanks are not.
 */
#include "client/cli/body_relay.h"

#include <gtest/gtest.h>

namespace {

TEST(CompileStatusTest, DecimalZeroTo255) {
  struct Case {
    const char* value;
    int status;
  };
  const Case cases[] = {{"0", 0},   {" 1\t", 1}, {"77", 77},  {"255", 255}, {"256", -1}, {"", -1},
                        {"-1", -1}, {"1x", -1},  {"0x1", -1}, {"0001", 1},  {"007", 7},  {"1 2", -1}};
  for (const Case& c : cases) EXPECT_EQ(CompileStatusFromHeader(c.value), c.status) << c.value;
}

}  // namespace
