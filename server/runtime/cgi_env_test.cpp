#include "server/runtime/cgi_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CgiEnvTest, EveryEntryReadsItsOwnVariable) {
  struct Row {
    std::string (*reader)();
    const char* variable;
  };
#define KILN_CGI_ENV_ROW(entry, variable) {CgiEnv.entry, variable},
  const Row rows[] = {KILN_CGI_ENV_TABLE(KILN_CGI_ENV_ROW)};
#undef KILN_CGI_ENV_ROW
  ASSERT_EQ(std::size(rows), 36u);
  for (const Row& row : rows) {
    setenv(row.variable, (std::string("value of ") + row.variable).c_str(), 1);
  }
  for (const Row& row : rows) {
    EXPECT_EQ(row.reader(), std::string("value of ") + row.variable);
    unsetenv(row.variable);
    EXPECT_EQ(row.reader(), "") << row.variable;
  }
}

TEST(CgiEnvTest, ExactNamesAndWholeValues) {
  setenv("REQUEST_METHOD", "POST", 1);
  EXPECT_EQ(GetEnvVar("REQUEST_METHOD"), "POST");
  EXPECT_EQ(GetEnvVar("request_method"), "");
  EXPECT_EQ(GetEnvVar("REQUEST_METHO"), "");
  setenv("DOCUMENT_ROOT_X", "/x", 1);
  setenv("DOCUMENT_ROOT", "", 1);
  EXPECT_EQ(CgiEnv.DocumentRoot(), "");
  EXPECT_FALSE(EnvVarIsSet("DOCUMENT_ROOT"));
  setenv("DOCUMENT_ROOT", "/srv/www", 1);
  EXPECT_EQ(CgiEnv.DocumentRoot(), "/srv/www");
  EXPECT_TRUE(EnvVarIsSet("DOCUMENT_ROOT"));
  const std::string big(8000, 'v');
  setenv("KILN_BIG", big.c_str(), 1);
  EXPECT_EQ(GetEnvVar("KILN_BIG"), big);
  EXPECT_EQ(GetEnvVar("KILN_BIG=ignored"), big);  // the key ends at its first "="
  EXPECT_EQ(GetEnvVar(""), "");
  unsetenv("DOCUMENT_ROOT_X");
  unsetenv("DOCUMENT_ROOT");
  unsetenv("KILN_BIG");
  unsetenv("REQUEST_METHOD");
}

}  // namespace
