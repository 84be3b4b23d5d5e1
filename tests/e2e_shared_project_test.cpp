// A project that a team shares: several kilns compile it at once, each
// rebuilding every unit (-B), through each web server with the real fpc.
// Every compile must link a working program, since compiles of one project
// take turns, and the compile log shows the turns' waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

constexpr int kUnits = 12;
constexpr int kAtOnce = 8;
constexpr int kRounds = 5;

constexpr int kFillers = 150;  // functions in each unit beside its step, so that a rebuild takes a while

// Unit N uses unit N-1, so that a rebuild writes every unit in order.
std::string UnitSource(int number) {
  const std::string step = "Step" + std::to_string(number);
  std::string source = "unit u" + std::to_string(number) + ";\ninterface\n";
  if (number > 1) source += "uses u" + std::to_string(number - 1) + ";\n";
  source += "function " + step + "(n: Integer): Integer;\nimplementation\n";
  for (int i = 0; i < kFillers; ++i) {
    source += "function Filler" + std::to_string(i) + "(n: Integer): Integer;\nbegin\n  Filler" +
              std::to_string(i) + " := n * " + std::to_string(i) + " + 1;\nend;\n";
  }
  const std::string previous = number > 1 ? "Step" + std::to_string(number - 1) + "(n)" : "n";
  return source + "function " + step + "(n: Integer): Integer;\nbegin\n  " + step + " := " + previous +
         " + 1;\nend;\nend.\n";
}

using TSetup = std::tuple<std::string, TClientKind>;

class SharedProjectTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    if (ClientBinary(client()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
    chmod(logs_.c_str(), 0755);
    mkdir((logs_ + "/log").c_str(), 0755);
    GiveToWebServerUser(logs_ + "/log");
    // Room in the queue for every kiln of a round, whatever the processors.
    site_ = std::make_unique<TPrivateSite>(
        std::get<0>(GetParam()), "",
        std::vector<std::string>{"KILNSERV_QUEUE_LENGTH=16", "KILNSERV_LOG=" + Log()});
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    project_ = site_->AddFolder("team");
    for (int i = 1; i <= kUnits; ++i) WriteFile(project_ + "/u" + std::to_string(i) + ".pas", UnitSource(i));
    WriteFile(project_ + "/main.pas", "program main;\nuses u" + std::to_string(kUnits) +
                                          ";\nbegin\n  WriteLn(Step" + std::to_string(kUnits) +
                                          "(0));\nend.\n");
    GiveToWebServerUser(project_);
  }
  void TearDown() override {
    site_.reset();
    RemoveTree(logs_);
  }
  TClientKind client() const { return std::get<1>(GetParam()); }
  std::string Log() const { return logs_ + "/log/compile.log"; }

  TProcessResult Rebuild() const {
    return RunClient(
        client(), ClientBinary(client()),
        {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", project_ + "/main.pas", "-B", "-FE" + project_},
        180);
  }

  const std::string logs_ = MakeTempDir();
  std::unique_ptr<TPrivateSite> site_;
  std::string project_;
};

TEST_P(SharedProjectTest, RebuildsOfOneProjectAtOnceAllLink) {
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<TProcessResult> results(kAtOnce);
    std::vector<std::thread> kilns;
    for (int i = 0; i < kAtOnce; ++i) kilns.emplace_back([&, i] { results[i] = Rebuild(); });
    for (std::thread& kiln : kilns) kiln.join();
    for (const TProcessResult& result : results) {
      const std::string out = LinuxLines(result.Out);
      const bool linked =
          result.ExitStatus == 0 && out.find("Linking " + project_ + "/main\n") != std::string::npos;
      if (!linked) ++failed;
      EXPECT_TRUE(linked) << "round " << round << ", exit status " << result.ExitStatus << ", signal "
                          << result.Signal << ":\n"
                          << out << result.Err;
    }
    TProcessPlan program;
    program.Argv = {project_ + "/main"};
    EXPECT_EQ(RunProcess(program).Out, std::to_string(kUnits) + "\n") << "round " << round;
  }
  EXPECT_EQ(failed, 0);
  // The log has a line for each compile; those that waited for the project's turn show it.
  const std::string log = ReadFile(Log());
  const std::regex line("outcome=ran status=0 .*queue_ms=([0-9]+)");
  int lines = 0, waited = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    ++lines;
    if (std::stol((*it)[1]) >= 100) ++waited;
  }
  EXPECT_EQ(lines, kAtOnce * kRounds) << log;
  EXPECT_GE(waited, kRounds) << log;
}

INSTANTIATE_TEST_SUITE_P(Sites, SharedProjectTest,
                         ::testing::Combine(::testing::Values("apache", "lighttpd", "nginx"), kBothClients),
                         TParamName());

}  // namespace
