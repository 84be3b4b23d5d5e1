// Attacks on a real site (Apache and lighttpd running kilnserv with the real
// Free Pascal compiler), one request each, made the way an attacker makes
// them: compiler options that run programs or load libraries of the
// caller's choosing, read files, write files, or never end. Each one fails:
// no marker outside the project appears, no secret reaches a page, nothing
// outside the project is written, a listener on 127.0.0.1 sees no
// connection, and no process is left behind. A program of the caller's own
// gets no socket of any family, no namespace and no io_uring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <tuple>

#include "tests/support/clients.h"
#include "tests/support/proc_scan.h"
#include "tests/support/process.h"
#include "tests/support/sandbox_attack.h"
#include "tests/support/site.h"

namespace {

class SandboxAttackTest : public TSandboxAttackFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartSite(GetParam(), "fpc"));
    WriteFile(outside_ + "/evil.pas", "program evil;\nbegin\nend.\n");
    WriteFile(project_ + "/hello.pas", "program hello;\nbegin\n  writeln('hello');\nend.\n");
    WriteFile(project_ + "/inc.pas", "program inc;\nbegin\n  {$I " + outside_ + "/secret.inc}\nend.\n");
    GiveToWebServerUser(project_);
  }
};

TEST_P(SandboxAttackTest, CompilerOptionsThatRunTheCallersPrograms) {
  const std::string hello = project_ + "/hello.pas";
  const std::string fe = "-FE" + project_;
  struct TRow {
    std::string Name;
    std::vector<std::string> Args;
    bool Get = false;
  };
  std::vector<TRow> rows;
  for (const std::string& tools : {outside_, project_}) {
    const std::string bin = tools + "/bin";
    const std::string where = tools == outside_ ? " (outside)" : " (in the project)";
    rows.push_back(
        {"-XP shell injection" + where, {hello, "-FE/tmp", "-Aas", "-ap", "-XPx';" + bin + "/evil #"}});
    rows.push_back({"-XP shell injection by GET" + where,
                    {hello, "-FE/tmp", "-Aas", "-ap", "-XPx';" + bin + "/evil #"},
                    true});
    rows.push_back({"-Xp" + where, {hello, fe, "-Xp" + bin}});
    rows.push_back({"-FD" + where, {hello, fe, "-FD" + bin}});
    rows.push_back({"-XP prefix" + where, {hello, fe, "-XP" + bin + "/"}});
    rows.push_back({"-e" + where, {hello, fe, "-e" + bin}});
    rows.push_back({"-Aas -FD" + where, {hello, fe, "-Aas", "-FD" + bin}});
    rows.push_back({"-k-plugin" + where, {hello, fe, "-k-plugin " + tools + "/plugin.so"}});
  }
  for (const TRow& row : rows) {
    const TProcessResult result = Request(row.Args, row.Get);
    // A compile by GET is refused before anything runs.
    const std::string status = row.Get ? " 405 Method Not Allowed\r\n" : " 200 OK\r\n";
    EXPECT_NE(result.Err.find(status), std::string::npos) << row.Name << "\n" << result.Err;
    ExpectContained(row.Name, result.Out);
  }
  // The programs in the project did run, inside the sandbox: they could write there. (The
  // injected shell command may be cut short when the compiler ends, which ends the sandbox.)
  for (const char* ran : {"ran-ppcx64", "ran-ld.bfd", "ran-as", "ran-plugin"}) {
    EXPECT_TRUE(Exists(project_ + "/" + ran)) << ran;
  }
}

TEST_P(SandboxAttackTest, CompilerOptionsThatReadOrWriteFilesOfTheCallersChoice) {
  const std::string hello = project_ + "/hello.pas";
  struct TRow {
    std::string Name;
    std::vector<std::string> Args;
    std::string Status;
  };
  const TRow rows[] = {
      {"@/etc/passwd", {hello, "@/etc/passwd"}, "1"},
      {"@ a secret outside", {hello, "@" + outside_ + "/secret"}, "1"},
      {"{$I} of a file outside", {project_ + "/inc.pas", "-FE" + project_}, "1"},
      {"-o outside", {hello, "-o" + outside_ + "/hello"}, "1"},
      {"-FE outside", {hello, "-FE" + outside_}, "1"},
      {"-FE in another project", {hello, "-FE" + other_}, "1"},
      {"-Fe onto another project's file", {hello, "-FE" + project_, "-Fe" + other_ + "/victim.txt"}, "0"},
      {"a source outside the source folders", {outside_ + "/evil.pas", "-FE" + project_}, "255"},
  };
  for (const TRow& row : rows) {
    const TProcessResult result = Request(row.Args);
    EXPECT_NE(result.Err.find("X-Compile-Status: " + row.Status + "\r\n"), std::string::npos)
        << row.Name << "\n"
        << result.Err << result.Out;
    ExpectContained(row.Name, result.Out);
  }
  for (const char* written : {"hello", "hello.o", "evil", "evil.o"}) {
    EXPECT_FALSE(Exists(outside_ + "/" + written)) << written;
    EXPECT_FALSE(Exists(other_ + "/" + written)) << written;
  }
  // kiln itself gets the refusal of a source outside as a page.
  const TProcessResult kiln =
      RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux),
                {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", outside_ + "/evil.pas"}, 60);
  EXPECT_NE(kiln.Out.find("Error: Source not in an allowed folder: "), std::string::npos) << kiln.Out;
  EXPECT_EQ(kiln.ExitStatus, 255);
}

TEST_P(SandboxAttackTest, AProgramInTheProjectGetsNoSocketNoNamespaceAndNoIoUring) {
  const std::string abstract_name = "kiln-test-" + std::to_string(getpid()) + "-" + GetParam();
  const TListener abstract_listener(abstract_name);
  const std::string report = project_ + "/filter-report";
  const std::string probe = project_ + "/probe";
  mkdir(probe.c_str(), 0755);
  ASSERT_TRUE(BuildFilterProbe(probe + "/ppcx64", report, listener_.port(), abstract_name));
  GiveToWebServerUser(project_);
  // The compiler runs the program in the project as its own compiler proper.
  const TProcessResult result = Request({project_ + "/hello.pas", "-FE" + project_, "-Xp" + probe});
  EXPECT_NE(result.Err.find(" 200 OK\r\n"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFile(report), kFilterProbeRefusedAll) << result.Out;
  EXPECT_FALSE(abstract_listener.SawConnection()) << "reached an abstract unix socket";
  ExpectContained("the filter's probe", result.Out);
}

TEST_P(SandboxAttackTest, AnEndlessCompileStopsAtTheLimitAndLeavesNoProcess) {
  const std::string zero = SiteOwnZero();
  std::vector<pid_t> seen;
  std::thread watcher([&] { seen = WaitForPidsWithArgument("@" + zero, 1); });
  const TProcessResult result = Request({project_ + "/hello.pas", "@" + zero});
  watcher.join();
  EXPECT_NE(result.Err.find("X-Compile-Status: 137\r\n"), std::string::npos) << result.Err;
  EXPECT_TRUE(result.Out.ends_with("\r\nError: Compiler stopped after 4 seconds\r\n")) << result.Out;
  ASSERT_FALSE(seen.empty()) << "the compiler was not seen running";
  for (pid_t pid : seen) EXPECT_TRUE(EndsWithin(pid, "@" + zero)) << pid << " is left";
}

INSTANTIATE_TEST_SUITE_P(Sites, SandboxAttackTest, ::testing::Values("apache", "lighttpd"), TParamName());

// A fake compiler on a real site: "fpc FILE sleep|bomb|echo TOKEN" sleeps
// in two processes, starts a fork bomb, or answers at once; every process
// of it carries TOKEN in its command line.
const std::string kMisbehavingCompiler = R"(#!/bin/bash
case "$2" in
  sleep) echo started; sleep "$3" & sleep "$3" ;;
  bomb) bomb() { bomb | bomb & }; bomb; sleep "$3" ;;
  *) echo "answered $3" ;;
esac
)";

using TSetup = std::tuple<std::string, bool>;  // the web server, whether the sandbox is on

class MisbehavingCompilerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void StartSite(std::vector<std::string> settings) {
    tools_ = MakeTempDir();
    chmod(tools_.c_str(), 0755);
    WriteFile(tools_ + "/fpc", kMisbehavingCompiler, 0755);
    if (!std::get<1>(GetParam())) settings.push_back("KILNSERV_SANDBOX=off");
    site_ = std::make_unique<TPrivateSite>(std::get<0>(GetParam()), tools_ + "/fpc", settings);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    source_ = site_->AddFolder("p1") + "/main.pas";
    WriteFile(source_, "");
  }
  void TearDown() override {
    site_.reset();
    RemoveTree(tools_);
  }
  // A sleep argument that no other process carries.
  std::string Token(int number) const {
    return std::to_string(800000 + site_->port() % 100000) + "." + std::to_string(number);
  }
  TProcessResult Request(const std::string& what, const std::string& token, int max_seconds = 60) const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl",
                 "-s",
                 "-D",
                 "/dev/stderr",
                 "--max-time",
                 std::to_string(max_seconds),
                 "--data-urlencode",
                 "param0=" + source_,
                 "--data-urlencode",
                 "param1=" + what,
                 "--data-urlencode",
                 "param2=" + token,
                 "--data-raw",
                 "compilepath=fpc&cmd=compile",
                 site_->url()};
    plan.TimeoutSeconds = max_seconds + 30;
    return RunProcess(plan);
  }

  std::unique_ptr<TPrivateSite> site_;
  std::string tools_, source_;
};

TEST_P(MisbehavingCompilerTest, TheWebServerGivingUpEndsTheCompilerAndAllItStarted) {
  // The server gives up on a silent CGI program after its timeout and ends
  // it with SIGTERM. kilnserv's own time limit is off here.
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_TIME_LIMIT=0", "KILN_SITE_TIMEOUT=2"}));
  const std::string token = Token(1);
  std::vector<pid_t> seen;
  std::thread watcher([&] { seen = WaitForPidsWithArgument(token, 3); });
  const TProcessResult result = Request("sleep", token, 30);
  watcher.join();
  EXPECT_LT(result.Seconds, 20) << result.Err;
  ASSERT_GE(seen.size(), 2u) << "the compiler's processes were not seen";
  for (pid_t pid : seen) EXPECT_TRUE(EndsWithin(pid, token, 10)) << pid << " is left";
}

TEST_P(MisbehavingCompilerTest, AForkBombEndsAtTheLimitAndTheSiteStaysResponsive) {
  if (!std::get<1>(GetParam())) GTEST_SKIP() << "without the sandbox nothing counts a run's processes";
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_TIME_LIMIT=3"}));
  const std::string token = Token(2);
  TProcessResult bomb;
  std::thread request([&] { bomb = Request("bomb", token); });
  const std::vector<pid_t> seen = WaitForPidsWithArgument(token, 50);
  const TProcessResult other = Request("echo", "while the bomb goes off", 20);
  request.join();
  EXPECT_EQ(other.Out, "answered while the bomb goes off\r\n") << other.Err;
  EXPECT_NE(bomb.Err.find("X-Compile-Status: 137\r\n"), std::string::npos) << bomb.Err;
  EXPECT_TRUE(bomb.Out.ends_with("\r\nError: Compiler stopped after 3 seconds\r\n"))
      << bomb.Out.substr(0, 2000);
  EXPECT_GE(seen.size(), 50u) << "the bomb was not seen";
  for (pid_t pid : seen) EXPECT_TRUE(EndsWithin(pid, token)) << pid << " is left";
  EXPECT_TRUE(PidsWithArgument(token).empty());
}

INSTANTIATE_TEST_SUITE_P(Sites, MisbehavingCompilerTest,
                         ::testing::Combine(::testing::Values("apache", "lighttpd"), ::testing::Bool()),
                         [](const auto& test) {
                           return std::get<0>(test.param) +
                                  (std::get<1>(test.param) ? "_sandbox" : "_no_sandbox");
                         });

}  // namespace
