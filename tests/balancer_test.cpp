// Several servers behind HAProxy: two private sites of one kind serve one
// source folder; kiln compiles through HAProxy while one site is stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

constexpr int kCompiles = 400;
constexpr int kClients = 16;

class BalancerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BalancerTest, ASiteStoppedMidwayLosesNoCompile) {
  TPrivateSite first(GetParam());
  ASSERT_TRUE(first.ok()) << first.start_log();
  // The second site compiles the sources that lie in the first one's document
  // root, as sites whose sources lie on shared storage do.
  TPrivateSite second(GetParam(), "", {"KILNSERV_SOURCES=" + first.folder() + "/src"});
  ASSERT_TRUE(second.ok()) << second.start_log();
  // One project per client, so that no two compiles at a time write the same files.
  const std::string examples = first.AddExamples("examples");
  for (int client = 0; client < kClients; ++client) {
    const std::string project = examples + "/p" + std::to_string(client);
    TProcessPlan copy;
    copy.argv = {"/bin/cp", "-a", examples + "/hello", project};
    ASSERT_EQ(RunProcess(copy).exit_status, 0);
  }
  TBalancer balancer({first.port(), second.port()});
  ASSERT_TRUE(balancer.ok()) << balancer.start_log();

  std::atomic<int> next{0}, done{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto compile_in_turn = [&](int client) {
    const std::string project = examples + "/p" + std::to_string(client);
    for (int n = next++; n < kCompiles; n = next++) {
      const TProcessResult result = RunClient(
          TClientKind::Linux, ClientBinary(TClientKind::Linux),
          {"==" + balancer.domain(), "==/cgi-bin/kiln/kilnserv", project + "/hello.pas", "-FE" + project},
          120);
      if (result.exit_status != 0 ||
          result.out.find("Linking " + project + "/hello\n") == std::string::npos) {
        std::lock_guard<std::mutex> lock(failures_mutex);
        failures.push_back("compile " + std::to_string(n) + ": " + result.out);
      }
      ++done;
    }
  };
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) clients.emplace_back(compile_in_turn, client);

  for (int wait = 0; wait < 6000 && done < kCompiles / 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int first_before = balancer.RequestsServedBy("site1");
  const int second_before = balancer.RequestsServedBy("site2");
  const bool retired = second.Retire();
  for (std::thread& client : clients) client.join();

  // HAProxy writes a request's log line as it closes the connection.
  auto logged = [&] { return balancer.RequestsServedBy("site1") + balancer.RequestsServedBy("site2"); };
  for (int wait = 0; wait < 100 && logged() < kCompiles; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(retired);
  EXPECT_GT(first_before, 0);
  EXPECT_GT(second_before, 0);
  EXPECT_EQ(logged(), kCompiles) << balancer.log();
  // After the stop only the requests it had taken already were left for the second site.
  EXPECT_LE(balancer.RequestsServedBy("site2"), second_before + kClients) << balancer.log();
  EXPECT_EQ(failures.size(), 0u) << failures.front() << balancer.log();
}

INSTANTIATE_TEST_SUITE_P(Sites, BalancerTest, ::testing::Values("apache", "lighttpd", "nginx"), TParamName());

}  // namespace
