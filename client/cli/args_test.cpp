#include "client/cli/args.h"

#include <gtest/gtest.h>

namespace {

TEST(ChooseCompilerTest, LazarusProjectsGetLazbuildAndTheSettingWins) {
  struct Case {
    std::string first_arg, setting, compiler;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_EQ(ChooseCompiler(c.first_arg, c.setting), c.compiler) << c.first_arg;
}

TEST(ConfigTargetTest, BlanksAtEitherEndAndTheByteOrderMarkAreDropped) {
  struct Case {
    std::string line1, line2, domain, path;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    const TConfigTarget target = ConfigTarget(c.line1, c.line2);
    EXPECT_EQ(target.Domain, c.domain) << c.line1;
    EXPECT_EQ(target.ServerPath, c.path) << c.line2;
  }
}

}  // namespace
