/*
 * Checks which hosts count as loopback, with near misses: a group over 255, three groups,
 * localhost as a mere prefix.
 */
#include "client/cli/login_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopbackHostTest, LocalhostAnd127) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"", "128.0.0.1", "127.0.0.256", "localhost.example", "10.0.0.1", "127.0.0"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
