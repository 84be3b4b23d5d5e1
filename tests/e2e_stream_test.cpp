// Streamed answers through every web server kiln is served by (Apache with
// mod_cgi and with mod_cgid, lighttpd, nginx with fcgiwrap, and HAProxy in
// front of Apache), with a fake compiler, since the point is the relay: a
// line shows while the compiler still runs (the delay is reported), the
// whole output is the classic answer's, a Ctrl-Z byte is relayed like any
// other, and Ctrl+C in kiln ends the
// compiler and what it started on the server, whether it prints or not;
// for the Linux kiln and kiln.exe under wine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <tuple>

#include "tests/support/clients.h"
#include "tests/support/proc_scan.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// What the fake compiler does is chosen by its second argument; the first
// is the file that kiln names.
const std::string kCompiler =
    "#!/bin/sh\n"
    "case \"$2\" in\n"
    "  timed) printf 'first %s\\n' \"$(date +%s.%N)\"; sleep 2; echo second ;;\n"
    "  page) i=0; while [ $i -lt 300 ]; do echo \"line $i of the page\"; i=$((i+1)); done\n"
    "        echo 'to standard error' >&2; printf 'last without its end' ;;\n"
    "  ctrl-z) printf 'before\\032after\\n\\032\\nlast\\n'; exit 3 ;;\n"
    "  printing|silent) sh -c 'while :; do sleep 0.2; done' \"$3\" & echo $$ $! > \"$4\"; echo started\n"
    "        while :; do [ \"$2\" = printing ] && echo tick; sleep 0.1; done ;;\n"
    "esac\n";

using TSetup = std::tuple<std::string, TClientKind>;

class StreamThroughServerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    if (ClientBinary(client()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
    WriteFile(compiler_, kCompiler, 0755);
    chmod(dir_.c_str(), 0755);  // the web server's user runs the compiler in it
    const bool event_mpm = server() == "apache-event";
    const bool balanced = server() == "haproxy";
    std::vector<std::string> settings = {"KILNSERV_SANDBOX=off"};
    if (event_mpm) settings.push_back("KILN_SITE_MPM=event");
    site_ = std::make_unique<TPrivateSite>(event_mpm || balanced ? "apache" : server(), compiler_, settings);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    domain_ = site_->domain();
    if (balanced) {
      balancer_ = std::make_unique<TBalancer>(std::vector<int>{site_->port()});
      ASSERT_TRUE(balancer_->ok()) << balancer_->start_log();
      domain_ = balancer_->domain();
      balancer_->WaitUntilServing();
    }
    pids_dir_ = site_->AddFolder("pids");
  }
  const std::string& server() const { return std::get<0>(GetParam()); }
  TClientKind client() const { return std::get<1>(GetParam()); }
  void TearDown() override {
    balancer_.reset();
    site_.reset();
    RemoveTree(dir_);
  }
  TProcessPlan KilnPlan(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) const {
    std::vector<std::string> all = {"==" + domain_, "==/cgi-bin/kiln/kilnserv", "x.pas"};
    all.insert(all.end(), args.begin(), args.end());
    TProcessPlan plan = ClientPlan(client(), ClientBinary(client()), all, 60);
    plan.Env.insert(plan.Env.end(), env.begin(), env.end());
    return plan;
  }
  TProcessResult Kiln(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    return RunProcess(KilnPlan(args, env));
  }

  const std::string dir_ = MakeTempDir();
  const std::string compiler_ = dir_ + "/fake-fpc";
  std::unique_ptr<TPrivateSite> site_;
  std::unique_ptr<TBalancer> balancer_;
  std::string domain_, pids_dir_;
};

TEST_P(StreamThroughServerTest, TheFirstLineShowsWhileTheCompilerStillRuns) {
  TProcessPlan plan = KilnPlan({"timed"});
  double delay = -1;
  bool second_already_there = false;
  plan.OnOutput = [&](const std::string& out) {
    const size_t at = out.find("first ");
    const size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (delay >= 0 || end == std::string::npos) return;
    delay = WallClockSeconds() - std::atof(out.substr(at + 6, end - at - 6).c_str());
    second_already_there = out.find("second") != std::string::npos;
  };
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  ASSERT_GE(delay, 0) << result.Out;
  EXPECT_FALSE(second_already_there) << result.Out;
  std::cout << "first line shown " << static_cast<int>(delay * 1000)
            << " ms after the compiler wrote it, through " << server() << " to kiln on "
            << ClientName(client()) << "\n";
  RecordProperty("first_line_delay_ms", static_cast<int>(delay * 1000));
}

TEST_P(StreamThroughServerTest, TheOutputIsTheClassicAnswers) {
  const TProcessResult streamed = Kiln({"page"});
  const TProcessResult classic = Kiln({"page"}, {kClassicRequest});
  EXPECT_EQ(streamed.ExitStatus, 0) << streamed.Err;
  EXPECT_NE(streamed.Out.find(
                WithLineEnds(client(), "line 299 of the page\nlast without its end\nto standard error\n")),
            std::string::npos)
      << streamed.Out;
  EXPECT_EQ(streamed.Out, classic.Out);
  EXPECT_EQ(classic.ExitStatus, 0);
}

// Ctrl-Z ends the data of a classic answer, never a streamed one's: the
// compiler's bytes are all relayed and its status comes from the last line.
TEST_P(StreamThroughServerTest, ACtrlZByteInTheOutputIsRelayedLikeAnyOther) {
  const TProcessResult result = Kiln({"ctrl-z"});
  EXPECT_EQ(result.ExitStatus, 3) << result.Out << result.Err;
  EXPECT_NE(result.Out.find(WithLineEnds(client(),
                                         "before\x1A"
                                         "after\n\x1A\nlast\n")),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.Err, "");
}

TEST_P(StreamThroughServerTest, CtrlCInKilnEndsTheCompilerAndAllItStarted) {
  for (const std::string mode : {"printing", "silent"}) {
    const std::string marker = "cancel-" + mode + "-" + std::to_string(getpid());
    const std::string pids_file = pids_dir_ + "/" + mode;
    TProcessPlan plan = KilnPlan({mode, marker, pids_file});
    pid_t compiler = 0, child = 0;
    plan.OnOutput = [&](const std::string& out) {
      if (compiler != 0 || out.find(WithLineEnds(client(), "started\n")) == std::string::npos) return;
      std::istringstream pids(ReadFile(pids_file));
      pids >> compiler >> child;
      for (const pid_t pid : PidsWithArgument(marker)) {
        if (pid != compiler && pid != child) kill(pid, SIGINT);  // kiln, which carries the marker too
      }
    };
    const TProcessResult result = RunProcess(plan);
    if (client() == TClientKind::Linux) {
      EXPECT_EQ(result.Signal, SIGINT) << mode << ": " << result.Out;
    } else {
      EXPECT_EQ(result.ExitStatus, 0xC000013A & 0xFF) << mode << ": " << result.Out;  // STATUS_CONTROL_C_EXIT
    }
    ASSERT_NE(compiler, 0) << mode << ": " << result.Out;
    EXPECT_TRUE(EndsWithin(compiler, marker, 2)) << mode;
    EXPECT_TRUE(EndsWithin(child, marker, 2)) << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamThroughServerTest,
                         ::testing::Combine(::testing::Values("apache", "apache-event", "lighttpd", "nginx",
                                                              "haproxy"),
                                            kBothClients),
                         TParamName());

}  // namespace
