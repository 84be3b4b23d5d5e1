// kilnserv's streamed answer, run as a web server runs it: the head, the
// page written while the compiler runs, the last line with the status, the
// same page bytes as a classic answer, keep-alive lines in a silent
// stretch, a token the compiler never sees, and a reader that goes away,
// which ends the compiler and all it started, or the wait for a slot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/kilnserv_fixture.h"
#include "tests/support/proc_scan.h"

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::vector<std::string> kUnconfined = {"KILNSERV_SANDBOX=off"};

std::string StreamBlock() {
  return "X-Powered-By: Quillet/1.6.1.1\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
         "Content-Security-Policy: default-src 'none'; sandbox\r\nX-Content-Type-Options: nosniff\r\n"
         "X-Compile-Stream: 1\r\nX-Accel-Buffering: no\r\n\r\n";
}

// The page of a streamed answer less its last line, which must read
// "TOKEN end `status` MILLISECONDS".
std::string WithoutLastLine(const std::string& out, const std::string& status) {
  const std::string end = kToken + " end " + status + " ";
  const size_t at = out.rfind(end);
  if (at == std::string::npos || !out.ends_with("\r\n")) return "no last line for " + status + " in: " + out;
  const std::string milliseconds = out.substr(at + end.size(), out.size() - 2 - at - end.size());
  if (milliseconds.empty() || milliseconds.find_first_not_of("0123456789") != std::string::npos) {
    return "no wall time in: " + out;
  }
  return out.substr(0, at);
}

class KilnservStreamTest : public TKilnservFixture {
 protected:
  std::string Body(const std::string& compiler, const std::string& more = "",
                   const std::string& source = "x") const {
    return "param0=" + source + more + "&compilepath=" + dir_ + "/" + compiler +
           "&cmd=compile&stream=" + kToken;
  }
  // The file to compile of a project `name` of its own, made in the working directory.
  std::string SourceOfProject(const std::string& name) const {
    mkdir((dir_ + "/" + name).c_str(), 0755);
    WriteFile(dir_ + "/" + name + "/x", "");
    return name + "/x";
  }
  std::vector<std::string> Settings(const std::string& compiler) const {
    return {"KILNSERV_SANDBOX=off", "KILNSERV_COMPILERS=" + dir_ + "/" + compiler};
  }
};

TEST_F(KilnservStreamTest, PageThenStatusInTheLastLine) {
  struct TCase {
    std::string Name, Script, Page, Status;
  };
  const TCase cases[] = {
      {"success", "#!/bin/sh\necho out1\necho err1 >&2\necho out2\n", "out1\r\nout2\r\nerr1\r\n", "0"},
      {"failure", "#!/bin/sh\necho broken\nexit 3\n", "broken\r\n", "3"},
      {"killed", "#!/bin/sh\necho going\nkill -9 $$\n", "going\r\n", "137"},
  };
  for (const TCase& c : cases) {
    Compiler("fc", c.Script);
    const TProcessResult result = Serve(Body("fc"), Settings("fc"));
    EXPECT_EQ(WithoutLastLine(result.Out, c.Status), StreamBlock() + c.Page) << c.Name;
    EXPECT_EQ(result.ExitStatus, 0) << c.Name;
  }
}

TEST_F(KilnservStreamTest, RefusalsEndWithTheRefusedStatus) {
  struct TCase {
    std::string Body, Page;
  };
  const TCase cases[] = {
      {"param1=a&compilepath=fpc&cmd=compile&stream=" + kToken, "No compilation file specified.\r\n"},
      {"param0=a&compilepath=fpc&cmd=Compile&stream=" + kToken, "Command error\r\n"},
      {"param0=x&compilepath=/bin/sh&cmd=compile&stream=" + kToken, NotAllowed("/bin/sh")},
  };
  for (const TCase& c : cases) {
    const TProcessResult result = Serve(c.Body);
    EXPECT_EQ(WithoutLastLine(result.Out, "255"), StreamBlock() + c.Page) << c.Body;
  }
}

TEST_F(KilnservStreamTest, AnIllFormedTokenGetsTheClassicAnswer) {
  Compiler("fc", "#!/bin/sh\necho out\n");
  const std::string tokens[] = {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef",
                                "0123456789abcdef%0D0123456789abcdef", std::string(65, 'a'), ""};
  for (const std::string& token : tokens) {
    const TProcessResult result =
        Serve("param0=x&compilepath=" + dir_ + "/fc&cmd=compile&stream=" + token, Settings("fc"));
    EXPECT_EQ(result.Out, Block("0") + "out\r\n") << token;
  }
}

TEST_F(KilnservStreamTest, PageBytesAreTheClassicPagesBytes) {
  // Long lines, every line end, a zero byte, a last line without its end, and standard error between.
  Compiler("fc",
           "#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' a\nprintf '\\r\\nb\\rc\\n\\nd\\0e\\n'\n"
           "printf 'warn\\r\\n' >&2\nhead -c 70000 /dev/zero | tr '\\0' f\n");
  const TProcessResult classic = Serve("param0=x&compilepath=" + dir_ + "/fc&cmd=compile", Settings("fc"));
  const TProcessResult streamed = Serve(Body("fc"), Settings("fc"));
  const std::string classic_page = classic.Out.substr(classic.Out.find("\r\n\r\n") + 4);
  const std::string streamed_page = WithoutLastLine(streamed.Out, "0");
  ASSERT_GT(classic_page.size(), 270000u);
  EXPECT_TRUE(streamed_page.substr(streamed_page.find("\r\n\r\n") + 4) == classic_page);
}

TEST_F(KilnservStreamTest, TheCompilerNeverSeesTheToken) {
  Compiler("fc", "#!/bin/sh\nprintf '[%s]' \"$@\"\necho\nenv\ncat\nls -a /proc/self/fd\n");
  const TProcessResult result = Serve(Body("fc", "&param1=" + kToken.substr(0, 8)), Settings("fc"));
  const std::string page = WithoutLastLine(result.Out, "0");
  EXPECT_NE(page.find("[x]["), std::string::npos) << page;
  EXPECT_EQ(page.find(kToken), std::string::npos) << page;
}

TEST_F(KilnservStreamTest, LinesGoOutWhileTheCompilerRunsWithKeepAlivesBetween) {
  // The second line comes only once the first has reached the reader (or after 10 s).
  Compiler("fc",
           "#!/bin/sh\necho first\ni=0\nwhile [ ! -e go ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
           "sleep 1.2\nif [ -e go ]; then echo second after go; else echo second without go; fi\n");
  TProcessPlan plan = Request(Body("fc"), Settings("fc"));
  const std::string go = dir_ + "/go";
  plan.OnOutput = [&go](const std::string& out) {
    if (out.find("\r\nfirst\r\n") != std::string::npos) WriteFile(go, "");
  };
  const TProcessResult result = RunProcess(plan);
  const std::string page = WithoutLastLine(result.Out, "0");
  const std::string alive = kToken + " alive\r\n";
  ASSERT_EQ(page.substr(0, StreamBlock().size() + 7), StreamBlock() + "first\r\n") << page;
  EXPECT_TRUE(page.ends_with(alive + "second after go\r\n")) << page;
  EXPECT_NE(page.find(alive + alive), std::string::npos) << page;
}

// The compiler and a child it started, both carrying a marker argument,
// record their process ids in "pids" before the first line.
std::string CompilerWithChild(const std::string& after_first_line) {
  return "#!/bin/sh\nsh -c 'while :; do sleep 0.2; done' \"$2\" &\necho $$ $! > pids\necho started\n" +
         after_first_line;
}

TEST_F(KilnservStreamTest, AReaderThatGoesAwayEndsTheCompilerAndAllItStarted) {
  const std::string marker = "gone-reader-" + std::to_string(getpid());
  for (const std::string rest :
       {"while :; do echo tick; sleep 0.1; done\n", "while :; do sleep 0.2; done\n"}) {
    Compiler("fc", CompilerWithChild(rest));
    TProcessPlan plan = Request(Body("fc", "&param1=" + marker), Settings("fc"));
    plan.Output = TOutputTo::ClosedAfterFirstBytes;
    plan.TimeoutSeconds = 30;
    const TProcessResult result = RunProcess(plan);
    EXPECT_FALSE(result.TimedOut) << rest;
    EXPECT_EQ(result.ExitStatus, 1) << rest;
    std::istringstream pids(ReadFile(dir_ + "/pids"));
    pid_t compiler = 0, child = 0;
    ASSERT_TRUE(pids >> compiler >> child) << rest;
    EXPECT_TRUE(EndsWithin(compiler, marker, 2)) << rest;
    EXPECT_TRUE(EndsWithin(child, marker, 2)) << rest;
  }
}

TEST_F(KilnservStreamTest, AReaderThatGoesAwayWhileItWaitsForASlotEndsTheWaitAndNothingRuns) {
  // The holder's compiler keeps the only slot until the test opens the gate; the waiter's would
  // leave a file behind if it ever ran.
  Compiler(
      "hold",
      "#!/bin/sh\necho held\ni=0\nwhile [ ! -e open ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
  Compiler("mark", "#!/bin/sh\ntouch ran\n");
  const std::vector<std::string> settings = {
      "KILNSERV_SANDBOX=off",   "KILNSERV_COMPILERS=" + dir_ + "/hold:" + dir_ + "/mark",
      "KILNSERV_JOBS=1",        "KILNSERV_QUEUE_LENGTH=2",
      "KILNSERV_QUEUE_TIME=60", "KILNSERV_RUNTIME_DIR=" + dir_ + "/run"};
  std::atomic<bool> held = false;
  TProcessPlan holder_plan = Request(Body("hold"), settings);
  holder_plan.OnOutput = [&held](const std::string& out) {
    held = held || out.find("held\r\n") != std::string::npos;
  };
  TProcessResult holder, waiter;
  std::thread holder_thread([&] { holder = RunProcess(holder_plan); });
  for (int i = 0; i < 1000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (held) {
    // Well before the queue time is over: a waiter that went on waiting would still wait.
    TProcessPlan waiter_plan = Request(Body("mark"), settings);
    waiter_plan.Output = TOutputTo::ClosedAfterFirstBytes;
    waiter_plan.TimeoutSeconds = 20;
    waiter = RunProcess(waiter_plan);
  }
  WriteFile(dir_ + "/open", "");
  holder_thread.join();
  ASSERT_TRUE(held) << holder.Out;
  EXPECT_FALSE(waiter.TimedOut) << waiter.Out;
  EXPECT_EQ(waiter.ExitStatus, 1) << waiter.Out;
  EXPECT_FALSE(Exists(dir_ + "/ran"));
  EXPECT_TRUE(WithoutLastLine(holder.Out, "0").starts_with(StreamBlock() + "held\r\n")) << holder.Out;
}

TEST_F(KilnservStreamTest, WaitingForASlotIsToldAndPastTheQueueTimeTheAnswerEndsBusy) {
  Compiler(
      "hold",
      "#!/bin/sh\necho held\ni=0\nwhile [ ! -e open ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
  std::vector<std::string> settings = Settings("hold");
  settings.insert(settings.end(),
                  {"KILNSERV_JOBS=1", "KILNSERV_QUEUE_LENGTH=2", "KILNSERV_RUNTIME_DIR=" + dir_ + "/run"});
  const auto waiting_for = [&settings](const std::string& seconds) {
    std::vector<std::string> env = settings;
    env.push_back("KILNSERV_QUEUE_TIME=" + seconds);
    return env;
  };
  // One request holds the only slot until the test opens the gate; a second waits for it, and a
  // third comes once the second has said that it waits, and gives up before it.
  const auto once_it_shows = [](std::atomic<bool>& flag, const std::string& text) {
    return [&flag, text](const std::string& out) { flag = flag || out.find(text) != std::string::npos; };
  };
  const auto wait_for = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return flag.load();
  };
  std::atomic<bool> held = false, first_waits = false;
  // Each of another project, so that they wait for the slot alone.
  TProcessPlan holder_plan = Request(Body("hold", "", SourceOfProject("a")), waiting_for("0"));
  holder_plan.OnOutput = once_it_shows(held, "held\r\n");
  TProcessPlan first_plan = Request(Body("hold", "", SourceOfProject("b")), waiting_for("6"));
  first_plan.OnOutput = once_it_shows(first_waits, kToken + " wait ");
  TProcessResult holder, first, second;
  std::thread holder_thread([&] { holder = RunProcess(holder_plan); });
  std::thread first_thread;
  if (wait_for(held)) first_thread = std::thread([&] { first = RunProcess(first_plan); });
  if (wait_for(first_waits)) second = Serve(Body("hold", "", SourceOfProject("c")), waiting_for("3"));
  if (first_thread.joinable()) first_thread.join();
  WriteFile(dir_ + "/open", "");
  holder_thread.join();
  ASSERT_TRUE(held && first_waits) << holder.Out << first.Out;

  const std::string busy = "Server busy: 1 compilers running\r\n";
  // Each busy answer says when to come back: after its queue time.
  for (const auto& [waiter, retry] : {std::pair(&first, "6"), std::pair(&second, "3")}) {
    const std::string page = WithoutLastLine(waiter->Out, "255");
    EXPECT_TRUE(page.starts_with(StreamBlock() + kToken + " wait ")) << page;
    EXPECT_TRUE(page.ends_with("\r\n" + busy + kToken + " busy " + retry + "\r\n")) << page;
    EXPECT_NE(page.find(kToken + " alive\r\n"), std::string::npos) << page;
  }
  EXPECT_NE(first.Out.find(kToken + " wait 0\r\n"), std::string::npos) << first.Out;
  EXPECT_EQ(first.Out.find(kToken + " wait 1\r\n"), std::string::npos) << first.Out;
  EXPECT_NE(second.Out.find(kToken + " wait 1\r\n"), std::string::npos) << second.Out;
  EXPECT_TRUE(
      WithoutLastLine(holder.Out, "0").starts_with(StreamBlock() + "held\r\n" + kToken + " alive\r\n"));
}

}  // namespace
