/*
 * Checks how ReadClientSettings turns pairs of variable name and value, plus a default netrc path,
 * into settings. The first test runs a table through it and compares five fields for each row, so
 * a variable that changes a field not its own shows as well. The second test leaves the default
 * path empty.
 */
#include "client/cli/client_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadClientSettingsTest, EachVariableByItsRule) {
  struct TCase {
    // An ordered list that may hold a name twice: the row with ppcx64 and then fpc expects the
    // first, ppcx64.
    TClientEnvironment Environment;
    // 0 is expected for a missing, empty, negative or non-numeric value. Larger numbers are held
    // to 1000000, so 4000000000, too big for a 32-bit int, gives 1000000.
    int IdleSeconds;
    // Takes the exact text "off" to become false: "OFF" and " off" leave it true, though blanks
    // around a timeout are accepted.
    bool Stream;
    std::string Netrc, CaFile, Compiler;
  };
  const TCase cases[] = {
      {{}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", "30"}}, 30, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", " \t45 "}}, 45, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", "1000000"}}, 1000000, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", "4000000000"}}, 1000000, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", "ten"}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", "-5"}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_TIMEOUT", ""}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_STREAM", "off"}}, 0, false, "/home/me/.netrc", "", ""},
      {{{"KILN_STREAM", "OFF"}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_STREAM", " off"}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_STREAM", "on"}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_NETRC", "/etc/kiln.netrc"}}, 0, true, "/etc/kiln.netrc", "", ""},
      {{{"KILN_NETRC", ""}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_CA_FILE", "/etc/ca.pem"}}, 0, true, "/home/me/.netrc", "/etc/ca.pem", ""},
      {{{"KILN_CA_FILE", ""}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_COMPILER", "lazbuild"}}, 0, true, "/home/me/.netrc", "", "lazbuild"},
      {{{"KILN_COMPILER", ""}}, 0, true, "/home/me/.netrc", "", ""},
      {{{"KILN_COMPILER", "ppcx64"}, {"KILN_COMPILER", "fpc"}}, 0, true, "/home/me/.netrc", "", "ppcx64"},
      {{{"KILN_TIMEOUT", "7"},
        {"KILN_STREAM", "off"},
        {"KILN_NETRC", "n"},
        {"KILN_CA_FILE", "c"},
        {"KILN_COMPILER", "k"}},
       7,
       false,
       "n",
       "c",
       "k"},
  };
  for (const TCase& c : cases) {
    // Labels a failed row by its first pair alone; the empty list has no Environment[0] to read.
    const std::string shown =
        c.Environment.empty() ? "" : c.Environment[0].first + "=" + c.Environment[0].second;
    const TClientSettings settings = ReadClientSettings(c.Environment, "/home/me/.netrc");
    EXPECT_EQ(settings.IdleSeconds, c.IdleSeconds) << shown;
    EXPECT_EQ(settings.Stream, c.Stream) << shown;
    EXPECT_EQ(settings.NetrcFile, c.Netrc) << shown;
    EXPECT_EQ(settings.CaFile, c.CaFile) << shown;
    EXPECT_EQ(settings.Compiler, c.Compiler) << shown;
  }
}

TEST(ReadClientSettingsTest, NoNetrcFileWhenNeitherNamesOne) {
  EXPECT_EQ(ReadClientSettings({}, "").NetrcFile, "");
  EXPECT_EQ(ReadClientSettings({{"KILN_NETRC", ""}}, "").NetrcFile, "");
}

}  // namespace
