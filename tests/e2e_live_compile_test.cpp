// Free Pascal's lines show as it compiles, through every web server kiln is
// served by and HAProxy in front of Apache, confined and not: a program
// whose one big unit takes fpc seconds shows its "Compiling" line long
// before the compile ends (fpc holds its lines back on a pipe, and writes
// them as it goes on kilnserv's terminal), and the streamed page is the
// classic one's, byte for byte but for fpc's own timing line, with no CR or
// escape byte that fpc did not write.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <tuple>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

constexpr int kFunctions = 2000;  // a unit of about 64,000 lines: seconds of fpc's work

std::string BigUnit() {
  std::string source = "unit big;\ninterface\nfunction Total: Integer;\nimplementation\n";
  for (int i = 0; i < kFunctions; ++i) {
    const std::string n = std::to_string(i);
    source += "function F" + n + "(a: Integer): Integer;\nvar b, c: Integer;\nbegin\n";
    for (int j = 0; j < 27; ++j) source += "  b := a * " + std::to_string(j) + " + " + n + "; c := b - a;\n";
    source += "  F" + n + " := b + c;\nend;\n";
  }
  return source + "function Total: Integer;\nbegin\n  Total := F0(1);\nend;\nend.\n";
}

// fpc's last line tells how long it took: the one line in which two pages may differ.
std::string WithoutTiming(const std::string& page) {
  return std::regex_replace(page, std::regex(R"(\d+ lines compiled, [0-9.]+ sec)"), "LINES compiled");
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using TSetup = std::tuple<std::string, bool>;  // the web server, and whether the sandbox is on

class LiveCompileTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    const bool balanced = server() == "haproxy";
    std::vector<std::string> settings;
    if (!std::get<1>(GetParam())) settings.push_back("KILNSERV_SANDBOX=off");
    site_ = std::make_unique<TPrivateSite>(balanced ? "apache" : server(), "", settings);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    domain_ = site_->domain();
    if (balanced) {
      balancer_ = std::make_unique<TBalancer>(std::vector<int>{site_->port()});
      ASSERT_TRUE(balancer_->ok()) << balancer_->start_log();
      domain_ = balancer_->domain();
    }
    project_ = site_->AddFolder("big");
    WriteFile(project_ + "/big.pas", BigUnit());
    WriteFile(project_ + "/main.pas", "program main;\nuses big;\nbegin\n  WriteLn(Total);\nend.\n");
    GiveToWebServerUser(project_);
  }
  void TearDown() override {
    balancer_.reset();
    site_.reset();
  }
  const std::string& server() const { return std::get<0>(GetParam()); }

  TProcessPlan Kiln(const std::vector<std::string>& env = {}) const {
    TProcessPlan plan = ClientPlan(
        TClientKind::Linux, ClientBinary(TClientKind::Linux),
        {"==" + domain_, "==/cgi-bin/kiln/kilnserv", project_ + "/main.pas", "-B", "-FE" + project_}, 180);
    plan.Env.insert(plan.Env.end(), env.begin(), env.end());
    return plan;
  }

  std::unique_ptr<TPrivateSite> site_;
  std::unique_ptr<TBalancer> balancer_;
  std::string domain_, project_;
};

TEST_P(LiveCompileTest, TheCompilingLineShowsLongBeforeTheCompileEnds) {
  // HAProxy sends requests only once a health check has passed.
  if (balancer_) {
    ASSERT_TRUE(balancer_->WaitUntilServing()) << balancer_->log();
  }
  TProcessPlan first = Kiln();
  const std::string compiling = "Compiling " + project_ + "/big.pas\n";
  const auto start = std::chrono::steady_clock::now();
  double shown = -1;
  first.OnOutput = [&](const std::string& out) {
    if (shown < 0 && out.find(compiling) != std::string::npos) shown = SecondsSince(start);
  };
  const TProcessResult streamed = RunProcess(first);
  const double ended = SecondsSince(start);
  ASSERT_EQ(streamed.ExitStatus, 0) << streamed.Out << streamed.Err;
  ASSERT_GE(shown, 0) << streamed.Out;
  std::cout << "\"Compiling\" shown " << static_cast<int>(shown * 1000) << " ms after kiln's start, "
            << static_cast<int>((ended - shown) * 1000) << " ms before its end, through " << server() << "\n";
  // On a pipe fpc writes the line only as it ends, a moment before the page's end.
  EXPECT_GT(ended - shown, 1.0) << "the line came only with the end";

  const TProcessResult classic = RunProcess(Kiln({kClassicRequest}));
  EXPECT_EQ(classic.ExitStatus, 0) << classic.Out;
  EXPECT_EQ(WithoutTiming(streamed.Out), WithoutTiming(classic.Out));
  EXPECT_EQ(streamed.Out.find('\r'), std::string::npos);
  EXPECT_EQ(streamed.Out.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveCompileTest,
                         ::testing::Values(TSetup{"apache", true}, TSetup{"apache", false},
                                           TSetup{"lighttpd", true}, TSetup{"nginx", true},
                                           TSetup{"haproxy", true}),
                         [](const ::testing::TestParamInfo<TSetup>& test) {
                           return std::get<0>(test.param) + (std::get<1>(test.param) ? "" : "_no_sandbox");
                         });

}  // namespace
