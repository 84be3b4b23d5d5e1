// kiln against a scripted loopback server: the request on the wire, the
// status report with its tips, the body relay and the exit status.
#include <gtest/gtest.h>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace std::string_literals;

const std::string kBanner = "kiln 1.0.0 - compile on a remote web server\n";

std::string RequestBytes(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.0\r\n"
         "Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
         "image/png,*/*;q=0.5\r\n"
         "Accept-Charset: windows-1252, iso-8859-1;q=0.6, *;q=0.1\r\n"
         "Host: 127.0.0.1\r\n"
         "User-Agent: Brindle HTTP Module\r\n"
         "Connection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "\r\n" + body + "\r\n";
}

class KilnHttpTest : public ::testing::TestWithParam<ClientKind> {
 protected:
  void SetUp() override {
    if (ClientBinary(GetParam()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
  }
  // Runs kiln against a server that answers `response`; returns the run
  // and stores the request that arrived.
  ProcessResult Run(const std::string& response, const std::vector<std::string>& compiler_args,
                    const std::string& path = "/cgi-bin/kiln/kilnserv", PeerEnd end = PeerEnd::kClose) {
    LoopbackServer server(response, end);
    domain_ = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::string> args = {"==" + domain_, "==" + path};
    args.insert(args.end(), compiler_args.begin(), compiler_args.end());
    ProcessResult result = RunClient(GetParam(), ClientBinary(GetParam()), args);
    request_ = server.request();
    return result;
  }
  std::string Head(const std::string& path = "/cgi-bin/kiln/kilnserv") const {
    return kBanner + "Domain: " + domain_ + "\nCGI kilnserv path: " + path + "\nCompiler program: fpc\n";
  }
  std::string Lines(const std::string& text) const { return WithLineEnds(GetParam(), text); }
  std::string domain_, request_;
};

TEST_P(KilnHttpTest, RequestOnTheWire) {
  Run("HTTP/1.0 200 OK\r\n\r\n", {"prog.pas", "-CX", "-XX", "-Xs"});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv",
                                   "param0=prog%2Epas&param1=%2DCX&param2=%2DXX&param3=%2DXs&"
                                   "compilepath=fpc&cmd=compile"));
  Run("HTTP/1.0 200 OK\r\n\r\n", {});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv", "compilepath=fpc&cmd=compile"));
  EXPECT_NE(request_.find("Content-Length: 27\r\n"), std::string::npos);
}

TEST_P(KilnHttpTest, ArgumentEncoding) {
  Run("HTTP/1.0 200 OK\r\n\r\n", {"my file.pas", "{{DOCROOT}}/prog.pas", "", "\xc3\xa4"});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv",
                                   "param0=my+file%2Epas&param1=%7B%7BDOCROOT%7D%7D%2Fprog%2Epas&param2=&"
                                   "param3=%C3%A4&compilepath=fpc&cmd=compile"));
}

TEST_P(KilnHttpTest, EmptyServerPath) {
  const ProcessResult result = Run("HTTP/1.0 200 OK\r\n\r\n", {}, "");
  EXPECT_EQ(request_.substr(0, 15), "POST  HTTP/1.0\r");
  EXPECT_EQ(result.out, Lines(Head("") + "Response code: 200\nResponse message: 200 OK\n"));
}

TEST_P(KilnHttpTest, ReportAndRelayForEachStatus) {
  struct Case {
    std::string response, report;
    int status;
  };
  const std::string tip404 = "Tip: 404 means kilnserv program not found. Check the path: /cgi-bin/kiln/kilnserv\n";
  const std::string tip500 =
      "Tip: 500 error means check executable cgi permissions on server, or kilnserv is not working on your "
      "server\n";
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nline 1\r\nline 2\r\n",
       "Response code: 200\nResponse message: 200 OK\nline 1\nline 2\n", 0},
      {"HTTP/1.1 200 OK\r\n\r\nx", "Response code: 200\nResponse message: 200 OK\nx\n", 0},
      {"HTTP/1.1 404 Not Found\r\n\r\nbody", "Response code: 404\nResponse message: 404 Not Found\n" + tip404, 4},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\nbody",
       "Response code: 500\nResponse message: 500 Internal Server Error\n" + tip500, 4},
      {"HTTP/1.1 302 Found\r\nlocation:   http://example.com:8080/x  \r\n\r\nbody",
       "Response code: 302\nRedirect url: http://example.com:8080/x\nResponse message: 302 Found\n"
       "Tip: 301/302 means a redirect occured\n",
       4},
      {"HTTP/1.0 301 Moved\r\nLOCATION: /y\r\n\r\n",
       "Response code: 301\nRedirect url: /y\nResponse message: 301 Moved\nTip: 301/302 means a redirect occured\n",
       4},
      {"HTTP/1.0 418 Teapot\r\n\r\nbody", "Response code: 418\nResponse message: 418 Teapot\n", 4},
      {"", "Response code: 0\nResponse message: \n", 4},
      {"ICY 200 OK\r\n\r\nrelayed", "Response code: 0\nResponse message: ICY 200 OK\nrelayed\n", 4},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Run(c.response, {"p.pas"});
    EXPECT_EQ(result.out, Lines(Head() + c.report)) << c.response;
    EXPECT_EQ(result.exit_status, c.status) << c.response;
  }
}

TEST_P(KilnHttpTest, BodyLinesByTheLineRule) {
  const std::string long_line(100000, 'L');
  struct Case {
    std::string body, lines;
  };
  const Case cases[] = {
      {"a\nb\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\n\r\nb", "a\n\nb\n"},
      {"last without end", "last without end\n"},
      {"before\x1A" "after\n", "before\n"},
      {long_line + "\r\nend", long_line + "\nend\n"},
      {"nul\0byte\n"s, "nul\0byte\n"s},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Run("HTTP/1.0 200 OK\r\n\r\n" + c.body, {"p.pas"});
    EXPECT_EQ(result.out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\n" + c.lines));
    EXPECT_EQ(result.exit_status, 0);
  }
}

TEST_P(KilnHttpTest, CompileStatusBecomesTheExitStatus) {
  struct Case {
    std::string header;
    int status;
  };
  const Case cases[] = {{"X-Compile-Status: 1\r\n", 1},   {"x-compile-status:  77 \r\n", 77},
                        {"X-Compile-Status: 255\r\n", 255}, {"X-Compile-Status: 256\r\n", 0},
                        {"X-Compile-Status: one\r\n", 0},   {"", 0}};
  for (const Case& c : cases) {
    const ProcessResult result = Run("HTTP/1.1 200 OK\r\n" + c.header + "\r\nout\n", {"p.pas"});
    EXPECT_EQ(result.exit_status, c.status) << c.header;
  }
}

TEST_P(KilnHttpTest, HeaderLineWithoutColonDoesNotEndTheHead) {
  const ProcessResult result =
      Run("HTTP/1.0 200 OK\r\nno colon here\r\nX-Compile-Status: 5\r\n\r\nbody\r\n", {"p.pas"});
  EXPECT_EQ(result.out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\nbody\n"));
  EXPECT_EQ(result.exit_status, 5);
}

TEST_P(KilnHttpTest, ServerThatMisbehaves) {
  const std::string big_header(1 << 20, 'h');
  struct Case {
    std::string response, report;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nX-Comp", "Response code: 200\nResponse message: 200 OK\n", 0},
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 3", "Response code: 200\nResponse message: 200 OK\n", 3},
      {"HTTP/1.0 200 OK\r\n\r\npartial line", "Response code: 200\nResponse message: 200 OK\npartial line\n", 0},
      {"HTTP/1.0 200 OK\r\nX-Big: " + big_header + "\r\n\r\nbody\r\n",
       "Response code: 200\nResponse message: 200 OK\nbody\n", 0},
      {"HTTP/1.0 2\0\0 OK\r\n\r\nx"s, "Response code: 0\nResponse message: 2\0\0 OK\nx\n"s, 4},
      {"HTTP/1.0 200 OK\r\n\0: \0\r\n\r\n\0\0\n"s, "Response code: 200\nResponse message: 200 OK\n\0\0\n"s, 0},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Run(c.response, {"p.pas"});
    EXPECT_EQ(result.out, Lines(Head() + c.report)) << c.response.substr(0, 60);
    EXPECT_EQ(result.exit_status, c.status) << c.response.substr(0, 60);
  }
}

TEST_P(KilnHttpTest, ConnectionFailures) {
  for (const std::string& domain : {"127.0.0.1:" + std::to_string(UnusedPort()), "no-such-host.invalid"s,
                                   "1.2.3.256"s, "127.0.0.1:0"s}) {
    const ProcessResult result = RunClient(GetParam(), ClientBinary(GetParam()), {"==" + domain, "==/p", "x"});
    EXPECT_EQ(result.out, Lines(kBanner + "Domain: " + domain +
                                "\nCGI kilnserv path: /p\nCompiler program: fpc\nProblem: \nCONNECTION FAILED "
                                "TO DOMAIN: " + domain + "\n"));
    EXPECT_EQ(result.exit_status, 3) << domain;
  }
}

// A failed recv or send ends kiln with its error number: 100 reading, 101 writing.
TEST_P(KilnHttpTest, PeerThatResetsTheConnection) {
  if (GetParam() == ClientKind::kWindows) {
    GTEST_SKIP() << "wine reads a reset that arrived before the read as the end of the data";
  }
  const ProcessResult mid_body = Run("HTTP/1.0 200 OK\r\n\r\nfirst line\r\nsecond li", {"p.pas"},
                                     "/cgi-bin/kiln/kilnserv", PeerEnd::kResetAfterAnswer);
  EXPECT_EQ(mid_body.out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\nfirst line\n"));
  EXPECT_EQ(mid_body.exit_status, 100);
  const ProcessResult before_answer = Run("", {"p.pas"}, "/cgi-bin/kiln/kilnserv", PeerEnd::kResetAfterAnswer);
  EXPECT_EQ(before_answer.out, Lines(Head()));
  EXPECT_EQ(before_answer.exit_status, 100);
  // A body of 4.8 MB (each "." sent as "%2E") is more than the socket buffers take while the peer
  // reads nothing, so kiln is still sending when the reset comes.
  const std::vector<std::string> large_args(16, std::string(100000, '.'));
  const ProcessResult sending = Run("", large_args, "/cgi-bin/kiln/kilnserv", PeerEnd::kResetAfterHead);
  EXPECT_EQ(sending.out, Lines(Head()));
  EXPECT_EQ(sending.exit_status, 101);
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnHttpTest, ::testing::Values(ClientKind::kLinux, ClientKind::kWindows),
                         [](const auto& info) { return ClientName(info.param); });

}  // namespace
