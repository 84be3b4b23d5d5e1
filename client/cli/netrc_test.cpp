/*
 * Checks the netrc reader and the Basic header builder through their public functions alone. One
 * table pairs netrc texts with the login expected for the host "h"; the other test compares whole
 * header values.
 */
#include "client/cli/netrc.h"

#include <gtest/gtest.h>

namespace {

TEST(NetrcLoginTest, EntriesAsCurlReadsThem) {
  struct TCase {
    std::string Text;
    std::optional<TNetrcLogin> Login;
  };
  // The login "bob" marks an entry that must not be chosen, so a wrong pick shows in the compared
  // values.
  const TCase cases[] = {
      {"machine h login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"machine H login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"machine\th\r\nlogin ann\r\npassword pw\r\n", TNetrcLogin{"ann", "pw"}},
      {"machine x login bob password no machine h login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"machine h login ann password pw\nmachine h login bob password no", TNetrcLogin{"ann", "pw"}},
      {"machine h account acct login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"machine h password pw login ann", TNetrcLogin{"ann", "pw"}},
      {"machine h login ann", TNetrcLogin{"ann", ""}},
      {"machine h login \"a b\" password \"p\\\"q\\\\r\\t\"", TNetrcLogin{"a b", "p\"q\\r\t"}},
      {"# machine h login bob password no\nmachine h login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"macdef init\nmachine h login bob\n\nmachine h login ann password pw", TNetrcLogin{"ann", "pw"}},
      {"machine hx login bob password no", std::nullopt},
      {"default login bob password no", std::nullopt},
      {"machine h password pw", std::nullopt},
      {"machine h password pw machine h login bob password no", std::nullopt},
      {"machine h login", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases) {
    const std::optional<TNetrcLogin> login = NetrcLogin(c.Text, "h");
    // Ends the test on a mismatch: the checks below read through c.Login, which is empty where
    // std::nullopt is expected.
    ASSERT_EQ(login.has_value(), c.Login.has_value()) << c.Text;
    if (!login) continue;
    EXPECT_EQ(login->Login, c.Login->Login) << c.Text;
    EXPECT_EQ(login->Password, c.Login->Password) << c.Text;
  }
}

// The lengths cover the three Base64 endings: "Aladdin:open sesame" has 19 bytes and ends in "==",
// "a:" has 2 and ends in "=", "ab:" has 3 and takes no padding.
TEST(BasicAuthorizationTest, Base64OfLoginColonPassword) {
  EXPECT_EQ(BasicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicAuthorization({"a", ""}), "Basic YTo=");
  EXPECT_EQ(BasicAuthorization({"ab", ""}), "Basic YWI6");
  EXPECT_EQ(BasicAuthorization({"\xff\xfe", "\x01"}), "Basic //46AQ==");
}

}  // namespace
