/*
 * Checks the CGI readers and GetEnvVar against the real process environment. Variables are set
 * with setenv, read back through the table or by name, and unset again, because the environment is
 * shared by the tests of one process. Reading after each change also shows that no earlier value
 * is kept.
 */
#include "server/runtime/cgi_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CgiEnvTest, EveryEntryReadsItsOwnVariable) {
  struct TRow {
    std::string (*reader)();
    const char* Variable;
  };
  // The names are written out here instead of being taken from KILN_CGI_ENV_TABLE, so that a wrong
  // name in the table makes a row fail.
  const TRow rows[] = {
      {CgiEnv.Accept, "HTTP_ACCEPT"},
      {CgiEnv.AcceptEncoding, "HTTP_ACCEPT_ENCODING"},
      {CgiEnv.AcceptLanguage, "HTTP_ACCEPT_LANGUAGE"},
      {CgiEnv.AuthType, "AUTH_TYPE"},
      {CgiEnv.ContentLength, "CONTENT_LENGTH"},
      {CgiEnv.ContentType, "CONTENT_TYPE"},
      {CgiEnv.Cookie, "HTTP_COOKIE"},
      {CgiEnv.DocumentName, "DOCUMENT_NAME"},
      {CgiEnv.DocumentRoot, "DOCUMENT_ROOT"},
      {CgiEnv.DocumentUri, "DOCUMENT_URI"},
      {CgiEnv.Forwarded, "HTTP_FORWARDED"},
      {CgiEnv.GatewayInterface, "GATEWAY_INTERFACE"},
      {CgiEnv.Host, "HTTP_HOST"},
      {CgiEnv.IfModifiedSince, "HTTP_IF_MODIFIED_SINCE"},
      {CgiEnv.PathInfo, "PATH_INFO"},
      {CgiEnv.PathTranslated, "PATH_TRANSLATED"},
      {CgiEnv.Pragma, "HTTP_PRAGMA"},
      {CgiEnv.QueryString, "QUERY_STRING"},
      {CgiEnv.Referer, "HTTP_REFERER"},
      {CgiEnv.RemoteAddr, "REMOTE_ADDR"},
      {CgiEnv.RemoteHost, "REMOTE_HOST"},
      {CgiEnv.RemoteIdent, "REMOTE_IDENT"},
      {CgiEnv.RemotePort, "REMOTE_PORT"},
      {CgiEnv.RemoteUser, "REMOTE_USER"},
      {CgiEnv.RequestMethod, "REQUEST_METHOD"},
      {CgiEnv.RequestUri, "REQUEST_URI"},
      {CgiEnv.ScriptFilename, "SCRIPT_FILENAME"},
      {CgiEnv.ScriptName, "SCRIPT_NAME"},
      {CgiEnv.ScriptUri, "SCRIPT_URI"},
      {CgiEnv.ServerAdmin, "SERVER_ADMIN"},
      {CgiEnv.ServerName, "SERVER_NAME"},
      {CgiEnv.ServerPort, "SERVER_PORT"},
      {CgiEnv.ServerProtocol, "SERVER_PROTOCOL"},
      {CgiEnv.ServerSignature, "SERVER_SIGNATURE"},
      {CgiEnv.ServerSoftware, "SERVER_SOFTWARE"},
      {CgiEnv.UserAgent, "HTTP_USER_AGENT"},
  };
  // Every reader of the table is a row above.
  ASSERT_EQ(sizeof(TCgiEnv), std::size(rows) * sizeof(TRow::reader));
  // All variables are set before the first is read, each to a value with its own name in it: a
  // reader tied to another row's variable would return that row's text, not an empty string.
  for (const TRow& row : rows) {
    setenv(row.Variable, (std::string("value of ") + row.Variable).c_str(), 1);
  }
  for (const TRow& row : rows) {
    EXPECT_EQ(row.reader(), std::string("value of ") + row.Variable);
    // The second read through the same reader must see the removal, which a remembered value would
    // hide.
    unsetenv(row.Variable);
    EXPECT_EQ(row.reader(), "") << row.Variable;
  }
}

TEST(CgiEnvTest, ExactNamesAndWholeValues) {
  setenv("REQUEST_METHOD", "POST", 1);
  EXPECT_EQ(GetEnvVar("REQUEST_METHOD"), "POST");
  // Neither another case nor a name one letter short may match REQUEST_METHOD, which is set at
  // this point.
  EXPECT_EQ(GetEnvVar("request_method"), "");
  EXPECT_EQ(GetEnvVar("REQUEST_METHO"), "");
  // DOCUMENT_ROOT_X begins with the name asked for below; a match by prefix could return "/x"
  // where "" is expected.
  setenv("DOCUMENT_ROOT_X", "/x", 1);
  setenv("DOCUMENT_ROOT", "", 1);
  EXPECT_EQ(CgiEnv.DocumentRoot(), "");
  // A variable that is set but empty counts as not set.
  EXPECT_FALSE(EnvVarIsSet("DOCUMENT_ROOT"));
  setenv("DOCUMENT_ROOT", "/srv/www", 1);
  EXPECT_EQ(CgiEnv.DocumentRoot(), "/srv/www");
  EXPECT_TRUE(EnvVarIsSet("DOCUMENT_ROOT"));
  // The cut at 254 bytes is for names only; a value of 8000 bytes must come back whole.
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
