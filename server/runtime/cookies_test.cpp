/*
 * Checks that cookies are split without the request field cap, and that InitCookies reads the
 * header only once.
 */
#include "server/runtime/cookies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/runtime/field_cap.h"
#include "server/runtime/runtime_globals.h"

namespace {

TEST(CookiesTest, CookiesAreNotRequestFields) {
  std::string header;
  // One pair more than the cap, 10001 in all; the blank after the last ";" starts no further pair.
  for (size_t i = 0; i <= kMaxRequestFields; ++i) header += "c=1; ";
  ParseCookies(header);
  EXPECT_EQ(RequestCookies.size(), kMaxRequestFields + 1);
}

TEST(CookiesTest, CookiesSplitOnce) {
  // Blanks are skipped only after a ";": those around the "=" of the third pair stay in its name
  // and value.
  ParseCookies("a=1;  b=2; c = 3");
  EXPECT_EQ(RequestCookies, (TWebVariables{{"a", "1"}, {"b", "2"}, {"c ", " 3"}}));
  setenv("HTTP_COOKIE", "x=1", 1);
  // The direct ParseCookies call above does not count as the first reading, so x=1 replaces its
  // pairs; the later y=2 is ignored.
  InitCookies();
  EXPECT_EQ(RequestCookies, (TWebVariables{{"x", "1"}}));
  setenv("HTTP_COOKIE", "y=2", 1);
  InitCookies();
  EXPECT_EQ(RequestCookies, (TWebVariables{{"x", "1"}}));
  unsetenv("HTTP_COOKIE");
}

}  // namespace
