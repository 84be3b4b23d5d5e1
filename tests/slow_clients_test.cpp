// Clients that drip their request bodies slowly must not keep a normal
// compile from being served: 40 of them against each web server, and 160
// that send 600 bytes a second against Apache with the guide's read timeout.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/owned_fd.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// kiln compiles the hello sample in `hello` on `site` within `seconds`.
void ExpectHelloCompiles(const TPrivateSite& site, const std::string& hello, int seconds) {
  const TProcessResult result = RunClient(
      TClientKind::Linux, ClientBinary(TClientKind::Linux),
      {"==" + site.domain(), "==/cgi-bin/kiln/kilnserv", hello + "/hello.pas", "-FE" + hello}, seconds);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0) << result.Out;
  EXPECT_NE(result.Out.find("Linking " + hello + "/hello\n"), std::string::npos) << result.Out;
}

// Clients that each send the head of a compile request announcing a large
// body, then `piece` bytes of the body every `every`, for `rounds` rounds
// at most or until told to stop.
struct TSlowSending {
  int Clients = 0;
  size_t Piece = 0;
  std::chrono::milliseconds Every{0};
  int Rounds = 0;
};

class TSlowSenders {
 public:
  TSlowSenders(int port, const std::string& domain, const TSlowSending& sending) {
    const std::string head =
        "POST /cgi-bin/kiln/kilnserv HTTP/1.0\r\nHost: " + domain +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 10000000\r\n\r\n";
    for (int n = 0; n < sending.Clients; ++n) {
      TOwnedFd fd(ConnectToLoopback(port));
      if (fd.valid()) send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      clients_.push_back(std::move(fd));
    }
    thread_ = std::thread([this, sending] {
      const std::string piece(sending.Piece, 'p');
      for (int round = 0; round < sending.Rounds && !stop_; ++round) {
        for (const TOwnedFd& fd : clients_)
          send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(sending.Every);
      }
    });
  }
  ~TSlowSenders() {
    stop_ = true;
    thread_.join();
  }
  int connected() const {
    int count = 0;
    for (const TOwnedFd& fd : clients_) count += fd.valid() ? 1 : 0;
    return count;
  }

 private:
  std::vector<TOwnedFd> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 40 clients, one byte of the body per half second, for a minute at most.
constexpr TSlowSending kDrippers = {40, 1, std::chrono::milliseconds(500), 120};
// 160 clients at 600 bytes a second (a rate that a minimum of 500 bytes/s
// lets through for ever), for two minutes at most.
constexpr TSlowSending kSteadySenders = {160, 60, std::chrono::milliseconds(100), 1200};

class SlowClientsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SlowClientsTest, ANormalCompileIsServedWhileFortyClientsDrip) {
  // "apache-event" is Apache with its event MPM, which runs CGI programs through mod_cgid.
  const bool event_mpm = GetParam() == "apache-event";
  TPrivateSite site(event_mpm ? "apache" : GetParam(), "",
                    event_mpm ? std::vector<std::string>{"KILN_SITE_MPM=event"} : std::vector<std::string>{});
  ASSERT_TRUE(site.ok()) << site.start_log();
  const std::string hello = site.AddExamples("examples") + "/hello";
  const TSlowSenders drippers(site.port(), site.domain(), kDrippers);
  ASSERT_EQ(drippers.connected(), kDrippers.Clients);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server has taken them in

  // Apache drops each dripper after a few seconds (RequestReadTimeout), so
  // the compile waits some seconds for a worker; lighttpd and nginx read
  // request bodies without holding a CGI process. Without the read timeout
  // Apache would serve nothing until the drippers end.
  ExpectHelloCompiles(site, hello, 20);
}

TEST(SlowBodiesTest, ApacheWithTheGuidesReadTimeoutServesAPageAndACompileBeside160SteadySenders) {
  // The site's Apache takes its RequestReadTimeout from the deploy guide's block.
  TPrivateSite site("apache");
  ASSERT_TRUE(site.ok()) << site.start_log();
  WriteFile(site.folder() + "/htdocs/index.html", "static page\n");
  const std::string hello = site.AddExamples("examples") + "/hello";
  const TSlowSenders senders(site.port(), site.domain(), kSteadySenders);
  ASSERT_EQ(senders.connected(), kSteadySenders.Clients);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server has taken in what it can

  // Every worker is held by a sender until the read timeout drops it; the
  // page waits behind the senders in Apache's listen queue meanwhile.
  TProcessPlan get;
  get.Argv = {"/usr/bin/curl", "-s", "--max-time", "90",
              "http://127.0.0.1:" + std::to_string(site.port()) + "/index.html"};
  get.TimeoutSeconds = 100;
  EXPECT_EQ(RunProcess(get).Out, "static page\n");
  ExpectHelloCompiles(site, hello, 90);
}

INSTANTIATE_TEST_SUITE_P(Sites, SlowClientsTest,
                         ::testing::Values("apache", "apache-event", "lighttpd", "nginx"), TParamName());

}  // namespace
