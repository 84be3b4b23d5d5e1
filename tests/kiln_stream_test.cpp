// kiln and the streamed answer, against a scripted loopback server that
// answers with the token of the request: the token on the wire, the lines
// of the stream's own left out, the status from the last line, a forged
// last line shown as text, an answer cut before its last line, waiting
// lines, a busy answer, and a classic answer from a server that does not
// stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/proc_scan.h"

namespace {

const std::string kStreamHead = "HTTP/1.0 200 OK\r\nX-Compile-Stream: 1\r\n\r\n";

class KilnStreamTest : public TClientTest {
 protected:
  // Runs kiln against a server that answers `response` (with @TOKEN@ for
  // the request's token); stores the request that arrived.
  TProcessResult Run(const std::string& response, const std::vector<std::string>& env = {}) {
    TLoopbackServer server(response);
    domain_ = "127.0.0.1:" + std::to_string(server.port());
    TProcessResult result = RunKiln({"==" + domain_, "==/k", "p.pas"}, env);
    request_ = server.request();
    return result;
  }
  // kiln's output for a 200 whose page is `page`.
  std::string Shown(const std::string& page) const {
    return Lines(SettingsEcho(domain_, "/k") + "Response code: 200\nResponse message: 200 OK\n" + page);
  }
  std::string domain_, request_;
};

bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_P(KilnStreamTest, AsksWithAFreshTokenAndClassicWhenTurnedOff) {
  Run(kStreamHead + "@TOKEN@ end 0 1\r\n");
  const std::string first = StreamTokenOf(request_);
  EXPECT_EQ(first.size(), 32u) << request_;
  EXPECT_TRUE(IsLowerHex(first)) << first;
  const std::string body = "param0=p%2Epas&compilepath=fpc&cmd=compile&stream=" + first;
  EXPECT_EQ(request_, KilnRequestBytes("/k", "127.0.0.1", body));
  Run(kStreamHead + "@TOKEN@ end 0 1\r\n");
  EXPECT_NE(StreamTokenOf(request_), first);
  Run("HTTP/1.0 200 OK\r\n\r\n", {kClassicRequest});
  EXPECT_EQ(request_, KilnRequestBytes("/k", "127.0.0.1", "param0=p%2Epas&compilepath=fpc&cmd=compile"));
}

TEST_P(KilnStreamTest, LinesOfTheStreamsOwnAreLeftOutAndTheLastGivesTheStatus) {
  struct TCase {
    std::string Name, Body, Page;
    int Status;
  };
  const std::string long_line(70000, 'x');
  const TCase cases[] = {
      {"plain", "line 1\r\n@TOKEN@ alive\r\nline 2\r\n\r\n@TOKEN@ end 7 1234\r\n", "line 1\nline 2\n\n", 7},
      {"forged by the compiler", "0123456789abcdef0123456789abcdef end 0 1\r\n@TOKEN@ end 3 5\r\n",
       "0123456789abcdef0123456789abcdef end 0 1\n", 3},
      {"the token inside a line", "say @TOKEN@ end 0 1\r\n@TOKEN@x end 0 1\r\n@TOKEN@ end 2 5\r\n",
       "say @TOKEN@ end 0 1\n@TOKEN@x end 0 1\n", 2},
      {"a long line", long_line + "\r\n@TOKEN@ alive\r\n" + long_line + "\n@TOKEN@ end 0 9\r\n",
       long_line + "\n" + long_line + "\n", 0},
      {"bytes after the last line", "a\r\n@TOKEN@ end 1 9\r\nnot shown\r\n", "a\n", 1},
      {"an unreadable status", "a\r\n@TOKEN@ end 300 9\r\n", "a\n", 0},
      {"a Ctrl-Z byte",
       "a\x1A"
       "b\r\n\x1A\r\n@TOKEN@ end 4 9\r\n",
       "a\x1A"
       "b\n\x1A\n",
       4},
      {"a word of a later server", "@TOKEN@ progress 50%\r\nb\r\n@TOKEN@ end 0 9\r\n", "b\n", 0},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Run(kStreamHead + c.Body);
    const std::string token = StreamTokenOf(request_);
    std::string page = c.Page;
    for (size_t at; (at = page.find(kTokenPlaceholder)) != std::string::npos;) {
      page.replace(at, kTokenPlaceholder.size(), token);
    }
    EXPECT_EQ(result.Out, Shown(page)) << c.Name;
    EXPECT_EQ(result.Err, "") << c.Name;
    EXPECT_EQ(result.ExitStatus, c.Status) << c.Name;
  }
}

TEST_P(KilnStreamTest, AnAnswerCutBeforeItsLastLineIsABrokenConnection) {
  for (const std::string body : {"line 1\r\n", "line 1\r\n@TOKEN@ alive\r\n", "line 1\r\n@TOKEN@ en"}) {
    const TProcessResult result = Run(kStreamHead + body);
    EXPECT_EQ(result.Out, Shown("line 1\n")) << body;
    EXPECT_EQ(result.Err, Lines("kiln: the answer from 127.0.0.1 broke off before the compile ended\n"))
        << body;
    EXPECT_EQ(result.ExitStatus, 100) << body;
  }
}

TEST_P(KilnStreamTest, WaitingLinesShowOnStandardErrorWhenTheyChange) {
  const TProcessResult result = Run(kStreamHead +
                                    "@TOKEN@ wait 2\r\n@TOKEN@ wait 2\r\n@TOKEN@ alive\r\n@TOKEN@ wait 1\r\n"
                                    "Compiling p.pas\r\n@TOKEN@ end 0 10\r\n");
  EXPECT_EQ(result.Out, Shown("Compiling p.pas\n"));
  EXPECT_EQ(result.Err, Lines("Waiting for a compile slot: 2 ahead\nWaiting for a compile slot: 1 ahead\n"));
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST_P(KilnStreamTest, AWaitForTheProjectShowsOnceOnStandardError) {
  const TProcessResult result =
      Run(kStreamHead +
          "@TOKEN@ project\r\n@TOKEN@ alive\r\n@TOKEN@ project\r\n@TOKEN@ wait 1\r\n"
          "Compiling p.pas\r\n@TOKEN@ end 0 10\r\n");
  EXPECT_EQ(result.Out, Shown("Compiling p.pas\n"));
  EXPECT_EQ(result.Err,
            Lines("Waiting for another compile of this project\nWaiting for a compile slot: 1 ahead\n"));
  EXPECT_EQ(result.ExitStatus, 0);
}

// A streamed answer that stays busy ends as a classic 503 does: its page,
// when to come back, and the status of an answer other than 200.
TEST_P(KilnStreamTest, ABusyStreamedAnswerSaysWhenToComeBack) {
  for (const std::string line :
       {"Server busy: 4 compilers running", "Project busy: another compile of it is running"}) {
    const TProcessResult result =
        Run(kStreamHead + "@TOKEN@ wait 0\r\n" + line + "\r\n@TOKEN@ busy 60\r\n@TOKEN@ end 255 0\r\n");
    EXPECT_EQ(result.Out, Shown(line + "\nRetry after 60 seconds\n")) << line;
    EXPECT_EQ(result.ExitStatus, 4) << line;
  }
}

TEST_P(KilnStreamTest, AServerThatDoesNotStreamGetsTheClassicRelay) {
  struct TCase {
    std::string Response, Page;
    int Status;
  };
  const TCase cases[] = {
      // A server that does not know the field answers as ever, even a line that would look like the stream's.
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 5\r\n\r\nline\r\n@TOKEN@ end 0 1\r\n", "line\n@TOKEN@ end 0 1\n",
       5},
      {"HTTP/1.0 200 OK\r\n\r\nline\r\n", "line\n", 0},
      {"HTTP/1.0 200 OK\r\nX-Compile-Stream: 2\r\nX-Compile-Status: 1\r\n\r\nline\r\n", "line\n", 1},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Run(c.Response);
    std::string page = c.Page;
    const size_t at = page.find(kTokenPlaceholder);
    if (at != std::string::npos) page.replace(at, kTokenPlaceholder.size(), StreamTokenOf(request_));
    EXPECT_EQ(result.Out, Shown(page)) << c.Response;
    EXPECT_EQ(result.ExitStatus, c.Status) << c.Response;
  }
}

TEST_P(KilnStreamTest, CtrlCEndsKilnAtOnceWhileTheAnswerGoesOn) {
  // The server would go on for 20 s before the rest of its answer.
  TLoopbackServer server({{kStreamHead + "line 1\r\n"}, {"@TOKEN@ alive\r\n", 1000, true}});
  const std::string marker = "interrupted-" + ClientName(client()) + "-" + std::to_string(getpid());
  TProcessPlan plan = KilnPlan({"==127.0.0.1:" + std::to_string(server.port()), "==/k", "p.pas", marker}, 15);
  bool interrupted = false;
  plan.OnOutput = [&](const std::string& out) {
    if (interrupted || out.find("line 1") == std::string::npos) return;
    for (const pid_t pid : PidsWithArgument(marker)) kill(pid, SIGINT);  // Ctrl+C in the console
    interrupted = true;
  };
  const TProcessResult result = RunProcess(plan);
  server.Stop();
  EXPECT_TRUE(interrupted) << result.Out;
  EXPECT_FALSE(result.TimedOut);
  if (!Windows()) {
    EXPECT_EQ(result.Signal, SIGINT);
  } else {
    EXPECT_EQ(result.ExitStatus,
              0xC000013A & 0xFF);  // STATUS_CONTROL_C_EXIT, as the process status holds it
  }
  EXPECT_EQ(server.parts_waited_out(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnStreamTest, kBothClients, TParamName());

}  // namespace
