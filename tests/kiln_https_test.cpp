// kiln over HTTPS against a scripted TLS peer on 127.0.0.1: the request and
// the body pass through TLS unchanged, and a server whose certificate is
// not trusted for the host gets nothing past the handshake.
#include <gtest/gtest.h>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/tls_server.h"

namespace {

// The line after a certificate that is not trusted.
const std::string kCaFileTip =
    "Tip: a certificate that your own authority signed is trusted when KILN_CA_FILE names that authority's "
    "PEM file\n";

std::string RequestBytes(const std::string& body, const std::string& host = "localhost") {
  return KilnRequestBytes("/cgi-bin/kiln/kilnserv", host, body);
}

class KilnHttpsTest : public TClientTest {
 protected:
  // Runs kiln against https://HOST:PORT served as `plan` says, with
  // KILN_CA_FILE naming `ca_file` when it is not empty.
  TProcessResult Run(const std::string& response, const TTlsServerPlan& plan,
                     const std::string& ca_file = Certificates().Ca, const std::string& host = "localhost") {
    TTlsLoopbackServer server(response, plan);
    std::vector<std::string> env = {kClassicRequest};
    if (!ca_file.empty()) env.push_back("KILN_CA_FILE=" + FileName(ca_file));
    TProcessResult result = RunKiln(
        {"==https://" + host + ":" + std::to_string(server.port()), "==/cgi-bin/kiln/kilnserv", "p.pas"},
        env);
    request_ = server.request();
    handshake_completed_ = server.handshake_completed();
    return result;
  }
  // kiln's output after the settings echo.
  std::string Report(const TProcessResult& result) const {
    const std::string echo = Lines("Compiler program: fpc\n");
    const size_t at = result.Out.find(echo);
    return at == std::string::npos ? result.Out : result.Out.substr(at + echo.size());
  }
  std::string request_;
  bool handshake_completed_ = false;
};

TEST_P(KilnHttpsTest, RequestAndBodyPassThroughTlsUnchanged) {
  std::string big_body;
  for (int i = 0; big_body.size() < 3'000'000; ++i) big_body += "line " + std::to_string(i) + "\n";
  struct TCase {
    std::string Name, Body;
    TTlsServerPlan Plan;
  };
  const TCase cases[] = {
      {"one record", "a\nb\r\nlast", {}},
      {"7-byte records", "records split\rinside lines\nand \x1A after", {.RecordSize = 7}},
      {"3 MB in full records", big_body, {.RecordSize = 16384}},
      {"new keys while reading", "first\nsecond\n", {.RecordSize = 6, .KeyUpdate = true}},
      {"a new handshake before the answer", "after\n", {.Renegotiate = true}},
      {"a server that asks for a client certificate", "none given\n", {.AskForClientCertificate = true}},
  };
  for (const TCase& c : cases) {
    // Wine's Schannel cannot take part in a new handshake (its
    // InitializeSecurityContext wants a record that the server never sends).
    if (c.Plan.Renegotiate && Windows()) continue;
    const TProcessResult result = Run("HTTP/1.0 200 OK\r\nX-Compile-Status: 7\r\n\r\n" + c.Body, c.Plan);
    EXPECT_EQ(request_, RequestBytes("param0=p%2Epas&compilepath=fpc&cmd=compile")) << c.Name;
    std::string lines = c.Body.substr(0, c.Body.find('\x1A'));
    for (size_t cr; (cr = lines.find('\r')) != std::string::npos;) {
      lines.replace(cr, lines[cr + 1] == '\n' ? 2 : 1, "\n");
    }
    if (!lines.ends_with('\n')) lines += '\n';
    EXPECT_TRUE(Report(result) == Lines("Response code: 200\nResponse message: 200 OK\n" + lines)) << c.Name;
    EXPECT_EQ(result.ExitStatus, 7) << c.Name << result.Err;
  }
}

TEST_P(KilnHttpsTest, UntrustedCertificateIsRefusedBeforeTheRequest) {
  struct TCase {
    std::string Certificate, CaFile, Reason;
  };
  const TCase cases[] = {
      {"self_signed", Certificates().Ca, "self-signed certificate"},
      {"wrong_name", Certificates().Ca, "the certificate is for another host name"},
      {"unknown_ca", Certificates().Ca, "issued by an unknown certificate authority"},
      {"good", "", "issued by an unknown certificate authority"},
  };
  for (const TCase& c : cases) {
    const TProcessResult result =
        Run("HTTP/1.0 200 OK\r\n\r\nsecret\n", {.Certificate = c.Certificate}, c.CaFile);
    EXPECT_EQ(Report(result),
              Lines("kiln: certificate not trusted for localhost: " + c.Reason + "\n" + kCaFileTip))
        << c.Certificate;
    EXPECT_EQ(result.ExitStatus, 3) << c.Certificate;
    EXPECT_EQ(request_, "") << c.Certificate;
  }
}

TEST_P(KilnHttpsTest, AnAddressMustBeAmongTheCertificatesAddresses) {
  TProcessResult result = Run("HTTP/1.0 200 OK\r\n\r\nby address\n", {}, Certificates().Ca, "127.0.0.1");
  EXPECT_EQ(Report(result), Lines("Response code: 200\nResponse message: 200 OK\nby address\n"));
  EXPECT_EQ(request_, RequestBytes("param0=p%2Epas&compilepath=fpc&cmd=compile", "127.0.0.1"));
  // localhost is 127.0.0.1, but the certificate names only the name.
  result = Run("HTTP/1.0 200 OK\r\n\r\n", {.Certificate = "name_only"}, Certificates().Ca, "127.0.0.1");
  EXPECT_EQ(Report(result),
            Lines("kiln: certificate not trusted for 127.0.0.1: the certificate is for another host name\n" +
                  kCaFileTip));
  EXPECT_EQ(result.ExitStatus, 3);
  EXPECT_EQ(request_, "");
}

TEST_P(KilnHttpsTest, LinuxTrustsTheSystemsRoots) {
  if (Windows()) GTEST_SKIP() << "the Windows Root store of the wine prefix is shared";
  // A private copy of the system's folder of roots by hashed name, holding the test CA.
  const std::string roots = MakeTempDir();
  WriteFile(roots + "/ca.pem", ReadFile(Certificates().Ca));
  TProcessPlan rehash;
  rehash.Argv = {"/usr/bin/openssl", "rehash", roots};
  ASSERT_EQ(RunProcess(rehash).ExitStatus, 0);
  TTlsLoopbackServer server("HTTP/1.0 200 OK\r\n\r\ntrusted\n", {});
  const TProcessResult result =
      RunKiln({"==https://localhost:" + std::to_string(server.port()), "==/cgi-bin/kiln/kilnserv", "p.pas"},
              {"SSL_CERT_DIR=" + roots, kClassicRequest});
  RemoveTree(roots);
  EXPECT_EQ(Report(result), "Response code: 200\nResponse message: 200 OK\ntrusted\n");
  EXPECT_EQ(server.request(), RequestBytes("param0=p%2Epas&compilepath=fpc&cmd=compile"));
}

TEST_P(KilnHttpsTest, UnreadableCaFileIsToldAndNothingIsSent) {
  const std::string missing = Certificates().Dir + "/missing.pem";
  const TProcessResult result = Run("HTTP/1.0 200 OK\r\n\r\n", {}, missing);
  EXPECT_EQ(Report(result), Lines("kiln: certificate not trusted for localhost: cannot read the CA file " +
                                  FileName(missing) + " (KILN_CA_FILE)\n" + kCaFileTip));
  EXPECT_EQ(result.ExitStatus, 3);
  EXPECT_FALSE(handshake_completed_);
}

TEST_P(KilnHttpsTest, AServerThatHangsUpInTheHandshakeIsAConnectionFailure) {
  const TProcessResult result = Run("", {.HangUp = true});
  EXPECT_EQ(Report(result),
            Lines("kiln: TLS handshake with localhost failed: the connection ended during the handshake\n"));
  EXPECT_EQ(result.ExitStatus, 3);
}

TEST_P(KilnHttpsTest, ConnectionCutWithoutCloseNotifyIsAReadError) {
  const TProcessResult result =
      Run("HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nrelayed\n", {.CloseNotify = false});
  EXPECT_EQ(Report(result), Lines("Response code: 200\nResponse message: 200 OK\nrelayed\n"));
  EXPECT_EQ(result.ExitStatus, 100);
  EXPECT_NE(result.Err.find("kiln: connection error while reading (error 100)"), std::string::npos)
      << result.Err;
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnHttpsTest, kBothClients, TParamName());

}  // namespace
