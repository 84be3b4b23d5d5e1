// kiln's own waits against scripted loopback peers: a busy server's page
// lines and "Retry after", the idle read limit that KILN_TIMEOUT sets (and
// none for a classic answer without it), and the connect timeout against a
// listener that takes no more connections.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/owned_fd.h"

namespace {

class KilnWaitsTest : public TClientTest {
 protected:
  TProcessResult Kiln(int port, const std::vector<std::string>& env = {}, int timeout_seconds = 60) {
    domain_ = "127.0.0.1:" + std::to_string(port);
    return RunKiln({"==" + domain_, "==/k", "p.pas"}, env, timeout_seconds);
  }
  std::string Head() const { return SettingsEcho(domain_, "/k"); }
  std::string domain_;
};

TEST_P(KilnWaitsTest, ABusyServerShowsItsPageAndWhenToComeBack) {
  struct TCase {
    std::string Headers, Shown;
  };
  const std::string busy = "Server busy: 4 compilers running\n";
  const TCase cases[] = {
      {"Retry-After: 60\r\n", busy + "Retry after 60 seconds\n"},
      {"retry-after:  5 \r\n", busy + "Retry after 5 seconds\n"},
      {"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", busy},
      {"", busy},
  };
  for (const TCase& c : cases) {
    TLoopbackServer server("HTTP/1.0 503 Service Unavailable\r\n" + c.Headers +
                           "\r\nServer busy: 4 compilers running\r\n");
    const TProcessResult result = Kiln(server.port());
    EXPECT_EQ(result.Out,
              Lines(Head() + "Response code: 503\nResponse message: 503 Service Unavailable\n" + c.Shown))
        << c.Headers;
    EXPECT_EQ(result.ExitStatus, 4) << c.Headers;
  }
}

TEST_P(KilnWaitsTest, KilnTimeoutEndsAWaitWithoutABytePastItsSeconds) {
  const std::vector<std::vector<TResponsePart>> answers = {
      {{"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nline 1\r\n"}, {"late\r\n", 1, true}},
      {{"", 1, true}},  // not even a head
  };
  for (const auto& parts : answers) {
    TLoopbackServer server(parts);
    const TProcessResult result = Kiln(server.port(), {"KILN_TIMEOUT=1"});
    server.Stop();
    EXPECT_EQ(result.Err, Lines("kiln: no answer from 127.0.0.1 for 1 seconds\n"));
    EXPECT_EQ(result.ExitStatus, 100);
    EXPECT_EQ(result.Out.find("late"), std::string::npos) << result.Out;
  }
}

TEST_P(KilnWaitsTest, AClassicAnswerIsWaitedForWithoutALimit) {
  TLoopbackServer server(std::vector<TResponsePart>{
      {"HTTP/1.0 200 OK\r\nX-Compile-Status: 0\r\n\r\nline 1\r\n"}, {"late\r\n", 1, true}});
  std::thread release([&server] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    server.Release();
  });
  const TProcessResult result = Kiln(server.port(), {kClassicRequest});
  release.join();
  EXPECT_EQ(result.Out, Lines(Head() + "Response code: 200\nResponse message: 200 OK\nline 1\nlate\n"));
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(server.parts_waited_out(), 0);
}

TEST_P(KilnWaitsTest, AConnectionThatIsNotTakenFailsAfterTheConnectTimeout) {
  // A listener whose one place in its queue is taken drops every further opening packet: the
  // system would try again for two minutes.
  int port = 0;
  const TOwnedFd listener(ListenOnLoopback(port));
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(listen(listener.get(), 0), 0);
  const TOwnedFd filler(ConnectToLoopback(port));
  ASSERT_TRUE(filler.valid());
  const TProcessResult result = Kiln(port, {}, 90);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 3) << result.Out;
  EXPECT_NE(result.Out.find(Lines("CONNECTION FAILED TO DOMAIN: " + domain_ + "\n  timed out\n")),
            std::string::npos)
      << result.Out;
}

INSTANTIATE_TEST_SUITE_P(Clients, KilnWaitsTest, kBothClients, TParamName());

}  // namespace
