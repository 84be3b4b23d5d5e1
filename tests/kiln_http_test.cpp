// kiln against a scripted loopback server: the request on the wire, the
// status report with its tips, the body relay and the exit status; output
// that shows as it arrives, on a pipe and on a console; the limits that a
// hostile server meets; dotted quads and IPv6 addresses in brackets; failed
// writes to standard output; connection failures with their reasons; a file
// sent instead of a page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace std::string_literals;

const std::string kFileTip =
    "The server sent a file, not a compile page: is CGI enabled for /cgi-bin/kiln/kilnserv?\n";
// The first bytes of a Linux program, as a web server sends the file it does not run.
const std::string kElfStart =
    "\x7f"
    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0"s;

std::string RequestBytes(const std::string& path, const std::string& body) {
  return KilnRequestBytes(path, "127.0.0.1", body);
}

class KilnHttpTest : public TClientTest {
 protected:
  // Runs kiln against a server that answers `response`; returns the run
  // and stores the request that arrived.
  TProcessResult Run(const std::string& response, const std::vector<std::string>& compiler_args,
                     const std::string& path = "/cgi-bin/kiln/kilnserv", TPeerEnd end = TPeerEnd::Close,
                     std::vector<std::string> env = {}) {
    TLoopbackServer server(response, end);
    domain_ = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::string> args = {"==" + domain_, "==" + path};
    args.insert(args.end(), compiler_args.begin(), compiler_args.end());
    env.push_back(kClassicRequest);
    TProcessResult result = RunKiln(args, env);
    request_ = server.request();
    return result;
  }
  std::string Head(const std::string& path = "/cgi-bin/kiln/kilnserv") const {
    return SettingsEcho(domain_, path);
  }
  // The plan that runs kiln against `server` with the compiler argument p.pas.
  TProcessPlan PlanFor(const TLoopbackServer& server) {
    domain_ = "127.0.0.1:" + std::to_string(server.port());
    return KilnPlan({"==" + domain_, "==/cgi-bin/kiln/kilnserv", "p.pas"});
  }
  std::string domain_, request_;
};

// What a terminal shows: the bytes less the control sequences that a
// console writes around them (CSI and OSC) and less carriage returns.
std::string ShownText(const std::string& bytes) {
  std::string shown;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') continue;
    if (bytes[i] != '\x1b' || i + 1 == bytes.size()) {
      shown += bytes[i];
    } else if (bytes[i + 1] == '[') {
      for (i += 2; i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~'); ++i) {
      }
    } else if (bytes[i + 1] == ']') {
      for (i += 2; i < bytes.size() && bytes[i] != '\a' && bytes[i] != '\x1b'; ++i) {
      }
      if (i < bytes.size() && bytes[i] == '\x1b') ++i;  // ESC \ ends it as BEL does
    } else {
      ++i;
    }
  }
  return shown;
}

TEST_P(KilnHttpTest, RequestOnTheWire) {
  Run("HTTP/1.0 200 OK\r\n\r\n", {"prog.pas", "-CX", "-XX", "-Xs"});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv",
                                   "param0=prog%2Epas&param1=%2DCX&param2=%2DXX&param3=%2DXs&"
                                   "compilepath=fpc&cmd=compile"));
  Run("HTTP/1.0 200 OK\r\n\r\n", {});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv", "compilepath=fpc&cmd=compile"));
  EXPECT_NE(request_.find("Content-Length: 27\r\n"), std::string::npos);
}

TEST_P(KilnHttpTest, CompilerNamedForTheFileOrBySetting) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Setting, Fields, Compiler;
  };
  const TCase cases[] = {
      {{"proj.lpi", "-B"}, "", "param0=proj%2Elpi&param1=%2DB&", "lazbuild"},
      {{"Proj.LPI"}, "", "param0=Proj%2ELPI&", "lazbuild"},
      {{"prog.pas"}, "", "param0=prog%2Epas&", "fpc"},
      {{"proj.lpi.pas", "x.lpi"}, "", "param0=proj%2Elpi%2Epas&param1=x%2Elpi&", "fpc"},
      {{"lpi"}, "", "param0=lpi&", "fpc"},
      {{"prog.pas"}, "KILN_COMPILER=ppcx64", "param0=prog%2Epas&", "ppcx64"},
      {{"proj.lpi"}, "KILN_COMPILER=fpc", "param0=proj%2Elpi&", "fpc"},
      {{"proj.lpi"}, "KILN_COMPILER=", "param0=proj%2Elpi&", "lazbuild"},
  };
  for (const TCase& c : cases) {
    const TProcessResult result =
        Run("HTTP/1.0 200 OK\r\n\r\n", c.Args, "/k", TPeerEnd::Close,
            c.Setting.empty() ? std::vector<std::string>{} : std::vector{c.Setting});
    EXPECT_EQ(request_, RequestBytes("/k", c.Fields + "compilepath=" + c.Compiler + "&cmd=compile"))
        << c.Args[0];
    EXPECT_NE(result.Out.find(Lines("\nCompiler program: " + c.Compiler + "\n")), std::string::npos)
        << result.Out;
  }
}

TEST_P(KilnHttpTest, ArgumentEncoding) {
  Run("HTTP/1.0 200 OK\r\n\r\n", {"my file.pas", "{{DOCROOT}}/prog.pas", "", "\xc3\xa4"});
  EXPECT_EQ(request_, RequestBytes("/cgi-bin/kiln/kilnserv",
                                   "param0=my+file%2Epas&param1=%7B%7BDOCROOT%7D%7D%2Fprog%2Epas&param2=&"
                                   "param3=%C3%A4&compilepath=fpc&cmd=compile"));
}

TEST_P(KilnHttpTest, EmptyServerPath) {
  const TProcessResult result = Run("HTTP/1.0 200 OK\r\n\r\n", {}, "");
  EXPECT_EQ(request_.substr(0, 15), "POST  HTTP/1.0\r");
  EXPECT_EQ(result.Out, Lines(Head("") + "Response code: 200\nResponse message: 200 OK\n"));
}

TEST_P(KilnHttpTest, ReportAndRelayForEachStatus) {
  struct TCase {
    std::string Response, Report;
    int Status;
  };
  const std::string tip404 =
      "Tip: 404 means kilnserv program not found. Check the path: /cgi-bin/kiln/kilnserv\n";
  const std::string tip500 =
      "Tip: 500 error means check executable cgi permissions on server, or kilnserv is not working on your "
      "server\n";
  const TCase cases[] = {
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nline 1\r\nline 2\r\n",
       "Response code: 200\nResponse message: 200 OK\nline 1\nline 2\n", 0},
      {"HTTP/1.1 200 OK\r\n\r\nx", "Response code: 200\nResponse message: 200 OK\nx\n", 0},
      {"HTTP/1.1 404 Not Found\r\n\r\nbody", "Response code: 404\nResponse message: 404 Not Found\n" + tip404,
       4},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\nbody",
       "Response code: 500\nResponse message: 500 Internal Server Error\n" + tip500, 4},
      {"HTTP/1.1 302 Found\r\nlocation:   http://example.com:8080/x  \r\n\r\nbody",
       "Response code: 302\nRedirect url: http://example.com:8080/x\nResponse message: 302 Found\n"
       "Tip: 301/302 means a redirect occured\n",
       4},
      {"HTTP/1.0 301 Moved\r\nLOCATION: /y\r\n\r\n",
       "Response code: 301\nRedirect url: /y\nResponse message: 301 Moved\nTip: 301/302 means a redirect "
       "occured\n",
       4},
      {"HTTP/1.1 403 Forbidden\r\n\r\nbody",
       "Response code: 403\nResponse message: 403 Forbidden\nTip: 403 means the server refused access: it "
       "may "
       "want https:// or a login (see KILN_NETRC)\n",
       4},
      {"HTTP/1.0 418 Teapot\r\n\r\nbody", "Response code: 418\nResponse message: 418 Teapot\n", 4},
      {"", "Response code: 0\nResponse message: \n", 4},
      {"ICY 200 OK\r\n\r\nrelayed", "Response code: 0\nResponse message: ICY 200 OK\nrelayed\n", 4},
      // the program itself, sent by a web server that does not run it: a zero byte in the first 8,000
      {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + kElfStart,
       "Response code: 200\nResponse message: 200 OK\n" + kFileTip, 4},
      {"HTTP/1.1 200 OK\r\n\r\n" + std::string(7999, 'a') + '\0',
       "Response code: 200\nResponse message: 200 OK\n" + kFileTip, 4},
      {"HTTP/1.1 200 OK\r\n\r\n" + std::string(8000, 'a') + '\0',
       "Response code: 200\nResponse message: 200 OK\n" + std::string(8000, 'a') + '\0' + "\n", 0},
      // every other answer as before: kilnserv's page, another status, no status number
      {"HTTP/1.1 200 OK\r\nX-Compile-Status: 0\r\n\r\n" + kElfStart,
       "Response code: 200\nResponse message: 200 OK\n" + kElfStart + "\n", 0},
      {"HTTP/1.1 404 Not Found\r\n\r\n" + kElfStart,
       "Response code: 404\nResponse message: 404 Not Found\n" + tip404, 4},
      {"ICY 200 OK\r\n\r\n" + kElfStart,
       "Response code: 0\nResponse message: ICY 200 OK\n" + kElfStart + "\n", 4},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Run(c.Response, {"p.pas"});
    EXPECT_EQ(result.Out, Lines(Head() + c.Report)) << c.Response;
    EXPECT_EQ(result.ExitStatus, c.Status) << c.Response;
  }
}

TEST_P(KilnHttpTest, BodyLinesByTheLineRule) {
  const std::string long_line(100000, 'L');
  struct TCase {
    std::string Body, Lines;
  };
  const TCase cases[] = {
      {"a\nb\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\n\r\nb", "a\n\nb\n"},
      {"last without end", "last without end\n"},
      {"before\x1A"
       "after\n",
       "before\n"},
      {long_line + "\r\nend", long_line + "\nend\n"},
      {"nul\0byte\n"s, "nul\0byte\n"s},
  };
  // The same from kilnserv, and from a server that sends no compile status
  // (whose body kiln reads ahead to tell a page from a file).
  for (const std::string& status : {"X-Compile-Status: 0\r\n"s, ""s}) {
    for (const TCase& c : cases) {
      const TProcessResult result = Run("HTTP/1.0 200 OK\r\n" + status + "\r\n" + c.Body, {"p.pas"});
      const bool file = status.empty() && c.Body.find('\0') != std::string::npos;
      EXPECT_EQ(result.Out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\n" +
                                  (file ? kFileTip : c.Lines)))
          << status << c.Body.substr(0, 40);
      EXPECT_EQ(result.ExitStatus, file ? 4 : 0);
    }
  }
}

TEST_P(KilnHttpTest, SourceNotFoundAtAWindowsPathGetsTheTipOfTheMappingLines) {
  const std::string tip =
      "Tip: the server cannot open a Windows path: kiln maps paths when kiln.cfg names the server (not ==), "
      "by "
      "lines such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"\n";
  // kilnserv's refusal: an empty line, the reason, the path the server was sent.
  const auto refusal = [](const std::string& reason, const std::string& path) {
    return "\r\nError: " + reason + "\r\n  " + path + "\r\n";
  };
  struct TCase {
    std::string Source, Page;
    bool Tip;
  };
  const TCase cases[] = {
      {"Z:\\proj\\hello.pas", refusal("Source not found: ", "Z:\\proj\\hello.pas"), true},
      {"z:/proj/hello.pas", refusal("Source not found: ", "z:/proj/hello.pas"), true},
      {"proj\\hello.pas", refusal("Source not found: ", "proj\\hello.pas"), true},
      {"/srv/kiln/src/hello.pas", refusal("Source not found: ", "/srv/kiln/src/hello.pas"), false},
      {"hello.pas", refusal("Source not found: ", "hello.pas"), false},
      {"Z:\\proj\\hello.pas", refusal("Source not in an allowed folder: ", "Z:\\proj\\hello.pas"), false},
      {"Z:\\proj\\hello.pas", "Compiling Z:\\proj\\hello.pas\r\n  Error: Source not found: \r\n", false},
      {"Z:\\proj\\hello.pas", "Compiling Z:\\proj\\hello.pas\r\n", false},
  };
  for (const TCase& c : cases) {
    for (const bool streamed : {false, true}) {
      const std::string answer = streamed ? "HTTP/1.0 200 OK\r\nX-Compile-Stream: 1\r\n\r\n" + c.Page +
                                                kTokenPlaceholder + " end 255\r\n"
                                          : "HTTP/1.0 200 OK\r\nX-Compile-Status: 255\r\n\r\n" + c.Page;
      TLoopbackServer server(answer);
      domain_ = "127.0.0.1:" + std::to_string(server.port());
      const TProcessResult result =
          RunKiln({"==" + domain_, "==/cgi-bin/kiln/kilnserv", c.Source},
                  streamed ? std::vector<std::string>{} : std::vector{kClassicRequest});
      EXPECT_EQ(result.Out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\n" +
                                  LinuxLines(c.Page) + (c.Tip ? tip : "")))
          << c.Source << " " << c.Page << " streamed " << streamed;
      EXPECT_EQ(result.ExitStatus, 255);
    }
  }
}

TEST_P(KilnHttpTest, CompileStatusBecomesTheExitStatus) {
  struct TCase {
    std::string Header;
    int Status;
  };
  const TCase cases[] = {{"X-Compile-Status: 1\r\n", 1},     {"x-compile-status:  77 \r\n", 77},
                         {"X-Compile-Status: 255\r\n", 255}, {"X-Compile-Status: 256\r\n", 0},
                         {"X-Compile-Status: one\r\n", 0},   {"", 0}};
  for (const TCase& c : cases) {
    const TProcessResult result = Run("HTTP/1.1 200 OK\r\n" + c.Header + "\r\nout\n", {"p.pas"});
    EXPECT_EQ(result.ExitStatus, c.Status) << c.Header;
  }
}

TEST_P(KilnHttpTest, HeaderLineWithoutColonDoesNotEndTheHead) {
  const TProcessResult result =
      Run("HTTP/1.0 200 OK\r\nno colon here\r\nX-Compile-Status: 5\r\n\r\nbody\r\n", {"p.pas"});
  EXPECT_EQ(result.Out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\nbody\n"));
  EXPECT_EQ(result.ExitStatus, 5);
}

TEST_P(KilnHttpTest, ServerThatMisbehaves) {
  struct TCase {
    std::string Response, Report;
    int Status;
  };
  const TCase cases[] = {
      {"HTTP/1.0 200 OK\r\nX-Comp", "Response code: 200\nResponse message: 200 OK\n", 0},
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 3", "Response code: 200\nResponse message: 200 OK\n", 3},
      {"HTTP/1.0 200 OK\r\n\r\npartial line", "Response code: 200\nResponse message: 200 OK\npartial line\n",
       0},
      {"HTTP/1.0 2\0\0 OK\r\n\r\nx"s, "Response code: 0\nResponse message: 2\0\0 OK\nx\n"s, 4},
      {"HTTP/1.0 200 OK\r\n\0: \0\r\nX-Compile-Status: 0\r\n\r\n\0\0\n"s,
       "Response code: 200\nResponse message: 200 OK\n\0\0\n"s, 0},
      {"HTTP/1.0 200 OK\r\n\0: \0\r\n\r\n\0\0\n"s,
       "Response code: 200\nResponse message: 200 OK\n" + kFileTip, 4},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Run(c.Response, {"p.pas"});
    EXPECT_EQ(result.Out, Lines(Head() + c.Report)) << c.Response.substr(0, 60);
    EXPECT_EQ(result.ExitStatus, c.Status) << c.Response.substr(0, 60);
  }
}

TEST_P(KilnHttpTest, ConnectionFailuresSayWhy) {
  const struct {
    std::string Domain, Reason;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(UnusedPort()), "connection refused"},
      {"127.0.0.1:0", "connection refused"},
      {"no-such-host.invalid", "host not found"},
      {"1.2.3.256", "host not found"},
  };
  for (const auto& c : cases) {
    const TProcessResult result = RunKiln({"==" + c.Domain, "==/p", "x"});
    EXPECT_EQ(result.Out,
              Lines(kBanner + "Domain: " + c.Domain +
                    "\nCGI kilnserv path: /p\nCompiler program: fpc\nProblem: \nCONNECTION FAILED "
                    "TO DOMAIN: " +
                    c.Domain + "\n  " + c.Reason + "\n"));
    EXPECT_EQ(result.ExitStatus, 3) << c.Domain;
  }
}

TEST_P(KilnHttpTest, AConnectionThatTimesOutSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  // 10.9.9.9 answers nothing there: the system gives up after about three seconds.
  const std::string domain = "10.9.9.9";
  TProcessPlan plan = KilnPlan({"==" + domain, "==/p", "x"});
  std::vector<std::string> wrapper = {std::string(KILN_SOURCE_DIR) + "/scripts/silent-network.sh"};
  if (Windows()) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "kiln.exe runs in a wine session";
    wrapper.insert(wrapper.end(), {std::string(KILN_SOURCE_DIR) + "/scripts/wine-session.sh", prefix});
  }
  plan.Argv.insert(plan.Argv.begin(), wrapper.begin(), wrapper.end());
  const TProcessResult result = RunProcess(plan);
  if (result.ExitStatus == 77) GTEST_SKIP() << "the system gives no network namespace: " << result.Err;
  EXPECT_EQ(result.Out,
            Lines(kBanner + "Domain: " + domain +
                  "\nCGI kilnserv path: /p\nCompiler program: fpc\nProblem: \nCONNECTION FAILED TO DOMAIN: " +
                  domain + "\n  timed out\n"))
      << result.Err;
  EXPECT_EQ(result.ExitStatus, 3);
}

// A failed recv or send ends kiln with its error number: 100 reading, 101 writing.
TEST_P(KilnHttpTest, PeerThatResetsTheConnection) {
  if (Windows()) {
    GTEST_SKIP() << "wine reads a reset that arrived before the read as the end of the data";
  }
  // kilnserv's page: a page without the compile status is read ahead before any of it shows.
  const TProcessResult mid_body = Run("HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nfirst line\r\nsecond li",
                                      {"p.pas"}, "/cgi-bin/kiln/kilnserv", TPeerEnd::ResetAfterAnswer);
  // What arrived of the broken line has been copied on.
  EXPECT_EQ(mid_body.Out,
            Lines(Head() + "Response code: 200\nResponse message: 200 OK\nfirst line\n") + "second li");
  EXPECT_EQ(mid_body.ExitStatus, 100);
  const TProcessResult before_answer =
      Run("", {"p.pas"}, "/cgi-bin/kiln/kilnserv", TPeerEnd::ResetAfterAnswer);
  EXPECT_EQ(before_answer.Out, Lines(Head()));
  EXPECT_EQ(before_answer.ExitStatus, 100);
  // A body of 4.8 MB (each "." sent as "%2E") is more than the socket buffers take while the peer
  // reads nothing, so kiln is still sending when the reset comes.
  const std::vector<std::string> large_args(16, std::string(100000, '.'));
  const TProcessResult sending = Run("", large_args, "/cgi-bin/kiln/kilnserv", TPeerEnd::ResetAfterHead);
  EXPECT_EQ(sending.Out, Lines(Head()));
  EXPECT_EQ(sending.ExitStatus, 101);
}

TEST_P(KilnHttpTest, OutputShowsAsItArrives) {
  // Each part waits until the test has seen all that came before it on
  // kiln's output; a part that waits out its time shows output held back.
  TLoopbackServer server(
      {{"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nfirst\r\n", 1, true}, {"second\r\n", 1, true}});
  TProcessPlan plan = PlanFor(server);
  const std::string report = "Response code: 200\nResponse message: 200 OK\n";
  const std::string stages[] = {Lines(Head()), Lines(Head() + report + "first\n")};
  size_t stage = 0;
  plan.OnOutput = [&](const std::string& out) {
    if (stage < std::size(stages) && out == stages[stage]) {
      ++stage;
      server.Release();
    }
  };
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(server.parts_waited_out(), 0) << "output held back until more came";
  EXPECT_EQ(result.Out, Lines(Head() + report + "first\nsecond\n"));
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST_P(KilnHttpTest, Utf8ShowsAsUtf8OnAConsoleAndGoesUnchangedToAPipe) {
  // The body is cut inside "é" where the server pauses: kiln writes what
  // came before it waits, and the console must still show one "é".
  const std::string report = "Response code: 200\nResponse message: 200 OK\n";
  // Characters beyond 16 bits are left out: wine's console shows each half
  // of their UTF-16 pair as a character of its own.
  const std::string text = "caf\xc3\xa9 \xe2\x82\xac 5 \xe6\xbc\xa2";
  auto run = [&](bool terminal, int& parts_waited_out) {
    TLoopbackServer server({{"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\n" + text.substr(0, 4)},
                            {text.substr(4) + "\r\n", 1, true}});
    TProcessPlan plan = PlanFor(server);
    plan.Output = terminal ? TOutputTo::Terminal : TOutputTo::Collected;
    if (terminal) plan.Env.push_back("LANG=C.UTF-8");  // the terminal's own encoding, for a console on it
    bool released = false;
    plan.OnOutput = [&](const std::string& out) {
      if (!released && ShownText(out).find("caf") != std::string::npos) {
        released = true;
        server.Release();
      }
    };
    const TProcessResult result = RunProcess(plan);
    if (ShownText(result.Out).empty()) server.Stop();  // it never came
    parts_waited_out = server.parts_waited_out();
    return result;
  };
  for (const bool terminal : {false, true}) {
    int parts_waited_out = 0;
    TProcessResult result = run(terminal, parts_waited_out);
    // Under load, wine on a new pseudo-terminal now and then ends at once
    // with status 1 and without a byte: such a start is tried again.
    for (int retry = 0; retry < 2 && terminal && ShownText(result.Out).empty() && result.ExitStatus == 1;
         ++retry) {
      result = run(terminal, parts_waited_out);
    }
    EXPECT_EQ(parts_waited_out, 0) << "terminal " << terminal;
    if (terminal) {
      EXPECT_EQ(ShownText(result.Out), Head() + report + text + "\n");
    } else {
      EXPECT_EQ(result.Out, Lines(Head() + report + text + "\n"));
    }
    EXPECT_EQ(result.ExitStatus, 0) << "terminal " << terminal;
  }
}

TEST_P(KilnHttpTest, HeadLimits) {
  constexpr size_t kLineLimit = 100 * 1024, kHeadLimit = 300 * 1024;
  const std::string status = "HTTP/1.0 200 OK";
  auto header = [](size_t size) { return "X-Pad: " + std::string(size - 7, 'p') + "\r\n"; };
  // Two full header lines and a third that fills the head to its limit.
  const size_t third = kHeadLimit - (status.size() + 2) - 2 * (kLineLimit + 2) - 2;
  std::string many_lines;
  for (int i = 0; i < 60000; ++i) many_lines += "a: b\r\n";
  struct TCase {
    std::string Head;
    bool Fits;
  };
  const TCase cases[] = {
      {"HTTP/1.0 200 " + std::string(kLineLimit - 13, 's') + "\r\n", true},
      {"HTTP/1.0 200 " + std::string(kLineLimit - 12, 's') + "\r\n", false},
      {status + "\r\n" + header(kLineLimit), true},
      {status + "\r\n" + header(kLineLimit + 1), false},
      {status + "\r\n" + header(1 << 20), false},
      {status + "\r\n" + header(kLineLimit) + header(kLineLimit) + header(third), true},
      {status + "\r\n" + header(kLineLimit) + header(kLineLimit) + header(third + 1), false},
      {status + "\r\n" + many_lines, false},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Run(c.Head + "\r\nbody\r\n", {"p.pas"});
    if (c.Fits) {
      EXPECT_TRUE(result.Out.ends_with(Lines("\nbody\n"))) << c.Head.size();
      EXPECT_EQ(result.Err, "");
      EXPECT_EQ(result.ExitStatus, 0) << c.Head.size();
    } else {
      EXPECT_EQ(result.Out, Lines(Head())) << c.Head.size();
      EXPECT_EQ(result.Err, Lines("kiln: response head too long\n"));
      EXPECT_EQ(result.ExitStatus, 4) << c.Head.size();
    }
  }
}

TEST_P(KilnHttpTest, LargeOutputOrHeadInBoundedMemory) {
  if (std::getenv("KILN_VALGRIND") != nullptr) GTEST_SKIP() << "valgrind's own memory is measured";
  // Peak memory against 16 MiB in one line, in any part of the response,
  // must stay within a bound that does not grow with it.
  constexpr long kAllowedGrowthKb = 8 * 1024;
  const std::string chunk(64 * 1024, 'x');
  const std::vector<TResponsePart> small = {{"HTTP/1.0 200 OK\r\n\r\nsmall\r\n"}};
  struct TCase {
    std::vector<TResponsePart> Parts;
    int Status;
  };
  const TCase cases[] = {
      {{{"HTTP/1.0 200 OK\r\n\r\n"}, {chunk, 256}, {"\r\nend\r\n"}}, 0},
      {{{"HTTP/1.0 200 "}, {chunk, 256}, {"\r\n\r\nbody\r\n"}}, 4},
      {{{"HTTP/1.0 200 OK\r\nX-Big: "}, {chunk, 256}, {"\r\n\r\nbody\r\n"}}, 4},
      {{{"HTTP/1.0 200 OK\r\n"}, {"a: b\r\n", 3'000'000}, {"\r\nbody\r\n"}}, 4},
  };
  TLoopbackServer reference_server(small);
  long reference_kb = 0;
  ASSERT_EQ(RunMeasured(PlanFor(reference_server), reference_kb).ExitStatus, 0);
  ASSERT_GT(reference_kb, 0);
  for (const TCase& c : cases) {
    TLoopbackServer server(c.Parts);
    long peak_kb = 0;
    const TProcessResult result = RunMeasured(PlanFor(server), peak_kb);
    EXPECT_EQ(result.ExitStatus, c.Status);
    EXPECT_LT(peak_kb, reference_kb + kAllowedGrowthKb)
        << "peak " << peak_kb << " KiB, with a small response " << reference_kb << " KiB";
    if (c.Status == 0) {
      const std::string tail = Lines("x\nend\n");
      EXPECT_EQ(result.Out.size(),
                Lines(Head() + "Response code: 200\nResponse message: 200 OK\n\nend\n").size() +
                    chunk.size() * 256);
      EXPECT_TRUE(result.Out.ends_with(tail));
    }
  }
}

TEST_P(KilnHttpTest, TextShapedLikeADottedQuadIsReadAsDecimalOrNotAtAll) {
  // The resolver would read "0256" as octal: 127.0.0.174 must see no
  // connection. "010" is ten, not eight.
  TLoopbackServer octal({{"HTTP/1.0 200 OK\r\n\r\nwrong\r\n"}}, "127.0.0.174");
  const std::string invalid = "127.0.0.0256:" + std::to_string(octal.port());
  const TProcessResult refused = RunKiln({"==" + invalid, "==/p", "x"});
  EXPECT_EQ(refused.Out, Lines(kBanner + "Domain: " + invalid +
                               "\nCGI kilnserv path: /p\nCompiler program: fpc\n"
                               "Problem: \nCONNECTION FAILED TO DOMAIN: " +
                               invalid + "\n  host not found\n"));
  EXPECT_EQ(refused.ExitStatus, 3);
  octal.Stop();
  EXPECT_FALSE(octal.connected());

  TLoopbackServer decimal({{"HTTP/1.0 200 OK\r\n\r\nright\r\n"}}, "127.0.0.10");
  const std::string leading_zero = "127.0.0.010:" + std::to_string(decimal.port());
  const TProcessResult reached = RunKiln({"==" + leading_zero, "==/p", "x"});
  EXPECT_TRUE(decimal.connected());
  EXPECT_TRUE(reached.Out.ends_with(Lines("Response message: 200 OK\nright\n"))) << reached.Out;
  EXPECT_EQ(reached.ExitStatus, 0);
}

TEST_P(KilnHttpTest, BracketedIpv6AddressConnectsOverIpv6) {
  if (TLoopbackServer probe({{""}}, "::1"); probe.port() == 0) {
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  }
  // The "Host" header carries the address with its brackets, and no port.
  for (const std::string scheme : {"", "http://"}) {
    TLoopbackServer server({{"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nover IPv6\r\n"}}, "::1");
    const std::string domain = scheme + "[::1]:" + std::to_string(server.port());
    const TProcessResult result =
        RunKiln({"==" + domain, "==/cgi-bin/kiln/kilnserv", "p.pas"}, {kClassicRequest});
    EXPECT_EQ(server.request(), KilnRequestBytes("/cgi-bin/kiln/kilnserv", "[::1]",
                                                 "param0=p%2Epas&compilepath=fpc&cmd=compile"));
    EXPECT_EQ(result.Out, Lines(SettingsEcho(domain, "/cgi-bin/kiln/kilnserv") +
                                "Response code: 200\nResponse message: 200 OK\nover IPv6\n"));
    EXPECT_EQ(result.ExitStatus, 0) << domain;
  }
  const struct {
    std::string Domain, Reason;
  } failures[] = {
      {"[::1]:" + std::to_string(UnusedPort()), "connection refused"},
      {"[::1::2]:80", "host not found"},
      {"[localhost]:80", "host not found"},
      {"[::1]x:80", "host not found"},
  };
  for (const auto& c : failures) {
    const TProcessResult result = RunKiln({"==" + c.Domain, "==/p", "x"});
    EXPECT_EQ(result.Out, Lines(SettingsEcho(c.Domain, "/p") + "Problem: \nCONNECTION FAILED TO DOMAIN: " +
                                c.Domain + "\n  " + c.Reason + "\n"));
    EXPECT_EQ(result.ExitStatus, 3) << c.Domain;
  }
  // Without a port kiln goes to port 80 of ::1, where this machine may or may not serve.
  const TProcessResult port80 = RunKiln({"==[::1]", "==/p", "x"}, {kClassicRequest});
  const std::string out = LinuxLines(port80.Out), head = SettingsEcho("[::1]", "/p");
  ASSERT_TRUE(out.starts_with(head)) << out;
  const std::string after = out.substr(head.size());
  EXPECT_TRUE(after.starts_with("Problem: \nCONNECTION FAILED TO DOMAIN: [::1]\n  connection refused\n") ||
              after.starts_with("Response code: "))
      << port80.Out;
}

TEST_P(KilnHttpTest, FailedWriteToStandardOutputEndsKiln) {
  {
    TLoopbackServer server("HTTP/1.0 200 OK\r\n\r\nline\r\n");
    TProcessPlan plan = PlanFor(server);
    plan.Output = TOutputTo::File;
    plan.OutputFile = "/dev/full";
    const TProcessResult result = RunProcess(plan);
    EXPECT_EQ(result.Err.substr(0, 39), "kiln: cannot write to standard output: ") << result.Err;
    EXPECT_EQ(result.ExitStatus, 101);
  }
  {
    // A reader that has gone (as with "| head -1"): kiln ends quietly and
    // reads no further; 32 MiB would outlast any socket buffer.
    const std::string line = std::string(64 * 1024 - 2, 'x') + "\r\n";
    TLoopbackServer server({{"HTTP/1.0 200 OK\r\n\r\n"}, {line, 512}});
    TProcessPlan plan = PlanFor(server);
    plan.Output = TOutputTo::ClosedAfterFirstBytes;
    const TProcessResult result = RunProcess(plan);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.ExitStatus, 101);
    EXPECT_LT(server.bytes_sent(), line.size() * 512);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnHttpTest, kBothClients, TParamName());

}  // namespace
