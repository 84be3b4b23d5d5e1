// Several servers behind HAProxy, configured as the deploy guide's block has
// it: private sites of one kind serve one source folder; each project's
// compiles go to one site, a stopped site moves only its own projects, and
// kiln compiles through HAProxy while one of two sites is stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// Runs compiles 0 .. count-1 on `clients` threads, compile n by `compile(client, n)`, which
// returns "" when its page was whole, else what went wrong. Once half of them have ended,
// `midway` runs. Returns what went wrong.
std::vector<std::string> CompileInTurn(int count, int clients,
                                       const std::function<std::string(int client, int n)>& compile,
                                       const std::function<void()>& midway = {}) {
  std::atomic<int> next{0}, done{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto run = [&](int client) {
    for (int n = next++; n < count; n = next++) {
      const std::string failure = compile(client, n);
      if (!failure.empty()) {
        std::lock_guard<std::mutex> lock(failures_mutex);
        failures.push_back("compile " + std::to_string(n) + ": " + failure);
      }
      ++done;
    }
  };
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) threads.emplace_back(run, client);
  if (midway) {
    WaitUntil([&] { return done >= count / 2; }, 120);
    midway();
  }
  for (std::thread& thread : threads) thread.join();
  return failures;
}

// kiln's compile of `source` through `domain` with `more` arguments; "" when its output
// holds `expected`, else the output.
std::string Compile(const std::string& domain, const std::string& source,
                    const std::vector<std::string>& more, const std::string& expected) {
  std::vector<std::string> args = {"==" + domain, "==/cgi-bin/kiln/kilnserv", source};
  args.insert(args.end(), more.begin(), more.end());
  const TProcessResult result = RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux), args, 120);
  if (result.ExitStatus == 0 && result.Out.find(expected) != std::string::npos) return "";
  return "status " + std::to_string(result.ExitStatus) + ": " + result.Out;
}

// How many compiles of each source the compile log text `log` records as run.
std::map<std::string, int> RunCompilesBySource(const std::string& log) {
  const std::string key = " source=";
  std::map<std::string, int> compiles;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t source = line.find(key);
    if (source == std::string::npos || line.find(" outcome=ran ") == std::string::npos) continue;
    const size_t value = source + key.size();
    ++compiles[line.substr(value, line.find(' ', value) - value)];
  }
  return compiles;
}

class BalancerTest : public ::testing::TestWithParam<std::string> {};

// Where compiles went is told by the sites' compile logs, which name the file each compile ran
// on. The compiler is a stand-in that only says what it was given: the point is where a
// compile goes.
class ProjectRoutingTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    chmod(dir_.c_str(), 0755);  // the web server's user runs the compiler in it and writes the logs
    WriteFile(compiler_, "#!/bin/sh\necho \"compiled $1\"\n", 0755);
    mkdir(logs_.c_str(), 0755);
    GiveToWebServerUser(logs_);
  }
  void TearDown() override {
    sites_.clear();
    RemoveTree(dir_);
  }
  // Starts `count` sites, the balancer's "site1", "site2", ..., that compile the sources in the
  // first one's source folder, each with its own compile log; then HAProxy in front of them.
  void StartSites(int count) {
    for (int n = 1; n <= count; ++n) {
      std::vector<std::string> settings = {"KILNSERV_SANDBOX=off", "KILNSERV_LOG=" + LogOf(n)};
      if (n > 1) settings.push_back("KILNSERV_SOURCES=" + sites_[0]->folder() + "/src");
      sites_.push_back(std::make_unique<TPrivateSite>(GetParam(), compiler_, settings));
      ASSERT_TRUE(sites_.back()->ok()) << sites_.back()->start_log();
    }
    std::vector<int> ports;
    for (const auto& site : sites_) ports.push_back(site->port());
    balancer_ = std::make_unique<TBalancer>(ports);
    ASSERT_TRUE(balancer_->ok()) << balancer_->start_log();
  }
  // Makes `count` projects in the source folder, each with one file to compile; returns the
  // files' real paths, as the compile log names them.
  std::vector<std::string> AddProjects(int count) const {
    std::vector<std::string> sources;
    for (int n = 0; n < count; ++n) {
      const std::string project = sites_[0]->AddFolder("project" + std::to_string(n));
      WriteFile(project + "/main.pas", "program main;\nbegin\nend.\n");
      sources.push_back(std::filesystem::canonical(project).string() + "/main.pas");
    }
    return sources;
  }
  // kiln's compile of `source` through HAProxy: "" when it ran, else what kiln showed.
  std::string CompileThroughBalancer(const std::string& source) const {
    return Compile(balancer_->domain(), source, {}, "compiled " + source);
  }
  struct TCompiled {
    std::string Sites;  // the names of the sites that compiled it, in order, each after a blank
    int Times = 0;
  };
  // Where each source was compiled and how often in all, by the sites' compile logs.
  std::map<std::string, TCompiled> CompiledBySource() const {
    std::map<std::string, TCompiled> compiled;
    for (size_t n = 1; n <= sites_.size(); ++n) {
      for (const auto& [source, times] : RunCompilesBySource(ReadFile(LogOf(n)))) {
        compiled[source].Sites += " site" + std::to_string(n);
        compiled[source].Times += times;
      }
    }
    return compiled;
  }
  std::string LogOf(size_t site) const { return logs_ + "/site" + std::to_string(site) + ".log"; }

  const std::string dir_ = MakeTempDir();
  const std::string compiler_ = dir_ + "/fake-fpc";
  const std::string logs_ = dir_ + "/logs";
  std::vector<std::unique_ptr<TPrivateSite>> sites_;
  std::unique_ptr<TBalancer> balancer_;
};

constexpr int kProjects = 6;
constexpr int kCandidates = 24;
constexpr int kRoutedCompiles = 120;
constexpr int kRoutedClients = 8;

TEST_P(ProjectRoutingTest, EachProjectsCompilesGoToOneSite) {
  StartSites(2);
  if (HasFatalFailure()) return;
  // The hash puts six projects all on one site now and then, as it may: the six are picked
  // among more by where their first compile went, so that both sites have some.
  const std::vector<std::string> candidates = AddProjects(kCandidates);
  for (const std::string& source : candidates) ASSERT_EQ(CompileThroughBalancer(source), "");
  std::map<std::string, TCompiled> first_compiles = CompiledBySource();
  std::vector<std::string> sources;
  for (const std::string site : {" site1", " site2"}) {
    for (const std::string& candidate : candidates) {
      if (first_compiles[candidate].Sites == site) {
        sources.push_back(candidate);
        break;
      }
    }
  }
  ASSERT_EQ(sources.size(), 2u) << "one site took all " << kCandidates << " projects\n" << balancer_->log();
  for (const std::string& candidate : candidates) {
    if (sources.size() < static_cast<size_t>(kProjects) && candidate != sources[0] &&
        candidate != sources[1]) {
      sources.push_back(candidate);
    }
  }

  const std::vector<std::string> failures = CompileInTurn(kRoutedCompiles, kRoutedClients, [&](int, int n) {
    return CompileThroughBalancer(sources[n % kProjects]);
  });
  EXPECT_EQ(failures.size(), 0u) << failures.front();
  std::map<std::string, TCompiled> compiled = CompiledBySource();
  for (const std::string& source : sources) {
    // Its first compile and its share of the run, all on the site its first compile went to.
    EXPECT_EQ(compiled[source].Sites, first_compiles[source].Sites) << source;
    EXPECT_EQ(compiled[source].Times, 1 + kRoutedCompiles / kProjects) << source;
  }
}

constexpr int kSpreadProjects = 30;

TEST_P(ProjectRoutingTest, AStoppedSiteMovesOnlyItsProjects) {
  StartSites(3);
  if (HasFatalFailure()) return;
  const std::vector<std::string> sources = AddProjects(kSpreadProjects);
  for (const std::string& source : sources) ASSERT_EQ(CompileThroughBalancer(source), "");
  std::map<std::string, TCompiled> before = CompiledBySource();
  int on_third = 0;
  for (const std::string& source : sources) on_third += before[source].Sites == " site3";
  ASSERT_GT(on_third, 0) << "the third site took none of " << kSpreadProjects << " projects";

  ASSERT_TRUE(sites_[2]->Retire());
  ASSERT_TRUE(
      WaitUntil([&] { return balancer_->log().find("sites/site3 is DOWN") != std::string::npos; }, 20))
      << balancer_->log();
  for (const std::string& source : sources) ASSERT_EQ(CompileThroughBalancer(source), "");
  std::map<std::string, TCompiled> after = CompiledBySource();
  for (const std::string& source : sources) {
    EXPECT_EQ(after[source].Times, 2) << source;
    if (before[source].Sites == " site3") {
      EXPECT_TRUE(after[source].Sites == " site1 site3" || after[source].Sites == " site2 site3")
          << source << " went to" << after[source].Sites;
    } else {
      EXPECT_EQ(after[source].Sites, before[source].Sites) << source << " moved";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, ProjectRoutingTest, ::testing::Values("apache", "lighttpd", "nginx"),
                         TParamName());

constexpr int kCompiles = 400;
constexpr int kClients = 16;

TEST_P(BalancerTest, ASiteStoppedMidwayLosesNoCompile) {
  TPrivateSite first(GetParam());
  ASSERT_TRUE(first.ok()) << first.start_log();
  // The second site compiles the sources that lie in the first one's document
  // root, as sites whose sources lie on shared storage do.
  TPrivateSite second(GetParam(), "", {"KILNSERV_SOURCES=" + first.folder() + "/src"});
  ASSERT_TRUE(second.ok()) << second.start_log();
  // One project per client, so that no two compiles at a time write the same files; the
  // projects spread over both sites by their hash.
  const std::string examples = first.AddExamples("examples");
  for (int client = 0; client < kClients; ++client) {
    const std::string project = examples + "/p" + std::to_string(client);
    TProcessPlan copy;
    copy.Argv = {"/bin/cp", "-a", examples + "/hello", project};
    ASSERT_EQ(RunProcess(copy).ExitStatus, 0);
  }
  TBalancer balancer({first.port(), second.port()});
  ASSERT_TRUE(balancer.ok()) << balancer.start_log();

  int first_before = 0, second_before = 0;
  bool retired = false;
  const std::vector<std::string> failures = CompileInTurn(
      kCompiles, kClients,
      [&](int client, int) {
        const std::string project = examples + "/p" + std::to_string(client);
        return Compile(balancer.domain(), project + "/hello.pas", {"-FE" + project},
                       "Linking " + project + "/hello\n");
      },
      [&] {
        first_before = balancer.RequestsServedBy("site1");
        second_before = balancer.RequestsServedBy("site2");
        retired = second.Retire();
      });

  // HAProxy writes a request's log line as it closes the connection.
  auto logged = [&] { return balancer.RequestsServedBy("site1") + balancer.RequestsServedBy("site2"); };
  WaitUntil([&] { return logged() >= kCompiles; }, 2);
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
