/*
 * Checks two steps of reading the command line, ChooseCompiler and ConfigTarget, each with a table
 * of inputs and expected results that one loop walks. Both work on their arguments alone, so a row
 * is a whole case and needs no file or environment. A failed EXPECT_EQ lets the loop go on, and
 * the input streamed after it tells which row failed.
 */
#include "client/cli/args.h"

#include <gtest/gtest.h>

namespace {

TEST(ChooseCompilerTest, LazarusProjectsGetLazbuildAndTheSettingWins) {
  struct TCase {
    std::string FirstArg, Setting, Compiler;
  };
  // The row "lpi" is shorter than the project ending: without ChooseCompiler's size check the
  // subtraction before substr would wrap around.
  const TCase cases[] = {
      {"proj.lpi", "", "lazbuild"},
      {"/srv/p/Proj.LPI", "", "lazbuild"},
      {"a.Lpi", "", "lazbuild"},
      {"prog.pas", "", "fpc"},
      {"proj.lpi.pas", "", "fpc"},
      {"lpi", "", "fpc"},
      {"", "", "fpc"},
      {"prog.pas", "ppcx64", "ppcx64"},
      {"proj.lpi", "fpc", "fpc"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ChooseCompiler(c.FirstArg, c.Setting), c.Compiler) << c.FirstArg;
}

TEST(ConfigTargetTest, BlanksAtEitherEndAndTheByteOrderMarkAreDropped) {
  struct TCase {
    std::string Line1, Line2, Domain, Path;
  };
  // The mark goes before the blanks are trimmed, so a blank right behind it goes too; of two marks
  // the second stays.
  const TCase cases[] = {
      {"example.com", "/cgi-bin/kiln/kilnserv", "example.com", "/cgi-bin/kiln/kilnserv"},
      {"example.com ", "/p\t", "example.com", "/p"},
      {" \t example.com:8080 \t ", "  /p  ", "example.com:8080", "/p"},
      {"\xEF\xBB\xBF example.com", "/p", "example.com", "/p"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "example.com",
       "/p",
       "\xEF\xBB\xBF"
       "example.com",
       "/p"},
      {"example.com", "\xEF\xBB\xBF/p", "example.com", "\xEF\xBB\xBF/p"},  // only the file's start holds one
      {"  ", "\t", "", ""},
      {"", "", "", ""},
      {"a b", "/my path/kilnserv", "a b", "/my path/kilnserv"},  // blanks inside stay
      {"\xC2\xA0"
       "example.com\v",
       "/p\f",
       "\xC2\xA0"
       "example.com\v",
       "/p\f"},  // blanks and tabs only
  };
  for (const TCase& c : cases) {
    const TConfigTarget target = ConfigTarget(c.Line1, c.Line2);
    EXPECT_EQ(target.Domain, c.Domain) << c.Line1;
    EXPECT_EQ(target.ServerPath, c.Path) << c.Line2;
  }
}

}  // namespace
