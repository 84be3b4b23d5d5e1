// kiln's login from the user's netrc file: sent as Basic authentication over
// HTTPS and to loopback addresses, refused over plain HTTP to another host,
// never shown, and named by the tip for a 401.
#include <gtest/gtest.h>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/tls_server.h"

namespace {

const std::string kPassword = "pw-8d1f3a";
const std::string kAuthorization = "Authorization: Basic YW5uOnB3LThkMWYzYQ==\r\n";  // ann:pw-8d1f3a

// kiln's request for "p.pas" to `host`, with `extra` header lines after the seven.
std::string RequestBytes(const std::string& host, const std::string& extra = "") {
  return KilnRequestBytes("/k", host, "param0=p%2Epas&compilepath=fpc&cmd=compile", extra);
}

class KilnNetrcTest : public TClientTest {
 protected:
  void SetUp() override {
    TClientTest::SetUp();
    if (IsSkipped()) return;
    dir_ = MakeTempDir();
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
  }
  // The netrc file with `text`, as the client names it.
  std::string Netrc(const std::string& text) {
    WriteFile(dir_ + "/netrc", text, 0600);
    return FileName(dir_ + "/netrc");
  }
  TProcessResult Kiln(const std::string& domain, std::vector<std::string> env) {
    env.push_back(kClassicRequest);
    return RunKiln({"==" + domain, "==/k", "p.pas"}, env);
  }
  // kiln against a plain loopback peer answering `response`; stores the request.
  TProcessResult KilnOverHttp(const std::string& response, const std::vector<std::string>& env) {
    TLoopbackServer server(response);
    TProcessResult result = Kiln("127.0.0.1:" + std::to_string(server.port()), env);
    request_ = server.request();
    return result;
  }
  std::string dir_, request_;
};

TEST_P(KilnNetrcTest, LoginGoesOverHttpsAsAnEighthHeader) {
  const std::string netrc = Netrc("machine localhost login ann password " + kPassword + "\n");
  TTlsLoopbackServer server("HTTP/1.0 200 OK\r\n\r\ndone\n", {});
  const TProcessResult result = Kiln("https://localhost:" + std::to_string(server.port()),
                                     {"KILN_NETRC=" + netrc, "KILN_CA_FILE=" + FileName(Certificates().Ca)});
  EXPECT_EQ(server.request(), RequestBytes("localhost", kAuthorization));
  EXPECT_EQ(result.ExitStatus, 0) << result.Out;
  EXPECT_EQ(result.Out.find(kPassword), std::string::npos);
  EXPECT_EQ(result.Err.find(kPassword), std::string::npos);
}

TEST_P(KilnNetrcTest, LoginGoesToALoopbackAddressOverPlainHttp) {
  const std::string netrc = Netrc("machine 127.0.0.1\n  login ann\n  password " + kPassword + "\n");
  const TProcessResult result = KilnOverHttp("HTTP/1.0 200 OK\r\n\r\n", {"KILN_NETRC=" + netrc});
  EXPECT_EQ(request_, RequestBytes("127.0.0.1", kAuthorization));
  EXPECT_EQ(result.Out.find(kPassword), std::string::npos);
}

TEST_P(KilnNetrcTest, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
  // The name resolves nowhere: had kiln tried to connect, it would report a failed connection.
  const std::string netrc = Netrc("machine build.invalid login ann password " + kPassword + "\n");
  for (const std::string domain : {"build.invalid:8080", "http://build.invalid", "BUILD.invalid"}) {
    const TProcessResult result = Kiln(domain, {"KILN_NETRC=" + netrc});
    const std::string host = domain == "BUILD.invalid" ? "BUILD.invalid" : "build.invalid";
    EXPECT_NE(
        result.Out.find(Lines("Command problem: \n  A login for " + host + " is in " + netrc +
                              ", but the domain is plain HTTP and would send the password in the clear: "
                              "use https://" +
                              host + " (or a loopback address).\n")),
        std::string::npos)
        << result.Out;
    EXPECT_EQ(result.ExitStatus, 2) << domain;
    EXPECT_EQ(result.Out.find("CONNECTION FAILED"), std::string::npos) << domain;
    EXPECT_EQ(result.Out.find(kPassword), std::string::npos) << domain;
  }
}

TEST_P(KilnNetrcTest, WithoutAnEntryTheRequestIsUnchanged) {
  for (const std::string& netrc :
       {Netrc("machine other login ann password " + kPassword + "\n"), FileName(dir_ + "/missing")}) {
    KilnOverHttp("HTTP/1.0 200 OK\r\n\r\n", {"KILN_NETRC=" + netrc});
    EXPECT_EQ(request_, RequestBytes("127.0.0.1")) << netrc;
  }
}

TEST_P(KilnNetrcTest, A401TipNamesTheNetrcFile) {
  const std::string unauthorized = "HTTP/1.1 401 Unauthorized\r\n\r\nbody\n";
  const std::string netrc = Netrc("machine other login ann password " + kPassword + "\n");
  TProcessResult result = KilnOverHttp(unauthorized, {"KILN_NETRC=" + netrc});
  EXPECT_NE(result.Out.find(
                Lines("Response message: 401 Unauthorized\nTip: 401 means the server wants a login: add "
                      "\"machine 127.0.0.1 login USER password PASSWORD\" to " +
                      netrc + "\n")),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.ExitStatus, 4);
  Netrc("machine 127.0.0.1 login ann password " + kPassword + "\n");
  result = KilnOverHttp(unauthorized, {"KILN_NETRC=" + netrc});
  EXPECT_NE(result.Out.find(
                Lines("Tip: 401 means the server refused the login for 127.0.0.1 from " + netrc + "\n")),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.Out.find(kPassword), std::string::npos);
}

TEST_P(KilnNetrcTest, LinuxReadsTheNetrcInHome) {
  if (Windows()) GTEST_SKIP() << "wine sets the Windows profile folder itself";
  WriteFile(dir_ + "/.netrc", "machine 127.0.0.1 login ann password " + kPassword + "\n", 0600);
  KilnOverHttp("HTTP/1.0 200 OK\r\n\r\n", {"HOME=" + dir_});
  EXPECT_EQ(request_, RequestBytes("127.0.0.1", kAuthorization));
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnNetrcTest, kBothClients, TParamName());

}  // namespace
