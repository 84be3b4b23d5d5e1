// The limits of a run hold whatever the client does, through a real web
// server (Apache, lighttpd): a reader that stops reading neither stretches
// the time limit nor keeps the compile slot, and past the stall limit counts
// as gone; output past its limit ends the run and is not spilled to disk;
// the memory of the run's processes together is capped. The compiler is a
// stand-in, since the point is what kilnserv does to the run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/loopback_server.h"
#include "tests/support/owned_fd.h"
#include "tests/support/proc_scan.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// The stand-in: "fpc FILE MODE [MARKER MIB SECONDS]" writes FILE.pids (its
// own pid and its parent's, which is kilnserv when unconfined), then:
//   flood  prints for ever, as `yes` does, carrying MARKER;
//   spill  prints a line, then 3 GB to standard error;
//   hold   starts three processes that each hold MIB MiB for SECONDS, carrying MARKER;
//   quick  prints a line.
const std::string kCompiler = R"(#!/bin/sh
echo "$$ $PPID" >"$1.pids"
case "$2" in
  flood) exec yes "endless output $3" ;;
  spill) echo started; head -c 3000000000 /dev/zero | tr '\0' x >&2 ;;
  hold) for i in 1 2 3; do (head -c "${4}M" /dev/zero; sh -c 'sleep "$1"' "$3" "$5") | tail -c "${4}M" >/dev/null & done
        wait; echo held ;;
  quick) echo quick ;;
esac
)";

const std::string kToken = "0123456789abcdef0123456789abcdef";

class LimitsSiteTest : public ::testing::TestWithParam<std::string> {
 protected:
  void StartSite(const std::vector<std::string>& settings, bool sandbox = false) {
    chmod(tools_.c_str(), 0755);
    WriteFile(tools_ + "/fpc", kCompiler, 0755);
    mkdir((tools_ + "/log").c_str(), 0755);
    GiveToWebServerUser(tools_ + "/log");
    std::vector<std::string> all = {"KILNSERV_LOG=" + Log()};
    if (!sandbox) all.push_back("KILNSERV_SANDBOX=off");
    all.insert(all.end(), settings.begin(), settings.end());
    site_ = std::make_unique<TPrivateSite>(GetParam(), tools_ + "/fpc", all);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    project_ = site_->AddFolder("limits");
  }
  void TearDown() override {
    site_.reset();
    RemoveTree(tools_);
  }
  std::string Log() const { return tools_ + "/log/compile.log"; }
  std::string Job(const std::string& name) const {
    const std::string job = project_ + "/" + name;
    WriteFile(job, "program job;\nend.\n");
    return job;
  }
  std::string Marker(const std::string& what) const { return what + "-" + std::to_string(getpid()); }

  // The form of a compile of `job` in `mode`, and more arguments.
  static std::string Form(const std::string& job, const std::vector<std::string>& args) {
    std::string form = "param0=" + job;
    for (size_t i = 0; i < args.size(); ++i) form += "&param" + std::to_string(i + 1) + "=" + args[i];
    return form + "&compilepath=fpc&cmd=compile";
  }

  // Posts with curl: the head on standard error, the page on standard output.
  TProcessResult Post(const std::string& form) const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl", "-s", "-D", "/dev/stderr", "--data-raw", form, site_->url()};
    plan.TimeoutSeconds = 120;
    return RunProcess(plan);
  }

  // A streamed request whose reader takes its first KiB and then nothing
  // more, holding the connection open; the socket, or an invalid one.
  TOwnedFd SlowReader(const std::string& form) const {
    TOwnedFd socket(ConnectToLoopback(site_->port()));
    if (!socket.valid()) return socket;
    const int small = 4096;
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string body = form + "&stream=" + kToken;
    const std::string request =
        "POST /cgi-bin/kiln/kilnserv HTTP/1.0\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return TOwnedFd();
    char first[1024];
    size_t got = 0;
    while (got < sizeof first && WaitReadable(socket.get())) {
      const ssize_t n = recv(socket.get(), first + got, sizeof first - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return socket;
  }

  // What is left of the answer on `socket`, to its end (a minute at most).
  static std::string RestOf(const TOwnedFd& socket) {
    std::string rest;
    char buffer[65536];
    for (int i = 0; i < 100000 && WaitReadable(socket.get()); ++i) {
      const ssize_t n = recv(socket.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      rest.append(buffer, static_cast<size_t>(n));
    }
    return rest;
  }

  // The pid that `job`'s stand-in wrote first (the compiler), and the one after it (its kilnserv).
  std::pair<pid_t, pid_t> PidsOf(const std::string& job) const {
    std::pair<pid_t, pid_t> pids = {0, 0};
    WaitUntil([&] { return !ReadFile(job + ".pids").empty(); });
    std::ifstream(job + ".pids") >> pids.first >> pids.second;
    return pids;
  }

  const std::string tools_ = MakeTempDir();
  std::unique_ptr<TPrivateSite> site_;
  std::string project_;
};

// A reader that stops reading: the compiler still ends at the time limit,
// or at the stall limit, and the one compile slot is free for the next.
TEST_P(LimitsSiteTest, ASlowReaderStretchesNoLimitAndHoldsNoSlot) {
  struct TCase {
    std::string Name;
    std::vector<std::string> Settings;
    int Seconds;  // the limit that ends the run
    std::string Outcome;
    std::string PageEnd;  // how the page ends once the reader reads again
  };
  const TCase cases[] = {
      {"the time limit",
       {"KILNSERV_TIME_LIMIT=3", "KILNSERV_STALL_LIMIT=0"},
       3,
       "",
       "\r\n\r\nError: Compiler stopped after 3 seconds\r\n" + kToken + " end 137 "},
      {"the stall limit", {"KILNSERV_TIME_LIMIT=0", "KILNSERV_STALL_LIMIT=2"}, 2, "outcome=stalled", ""},
  };
  for (const TCase& c : cases) {
    // lighttpd takes the whole page into files of its own, whatever its reader does: kilnserv is never
    // held back there (the output limit bounds what it keeps), and only the time limit ends the run.
    const bool held_back = GetParam() != "lighttpd";
    if (c.Name == "the stall limit" && !held_back) continue;
    std::vector<std::string> settings = {"KILNSERV_JOBS=1", "KILNSERV_QUEUE_TIME=0",
                                         "KILNSERV_OUTPUT_LIMIT=0"};
    settings.insert(settings.end(), c.Settings.begin(), c.Settings.end());
    ASSERT_NO_FATAL_FAILURE(StartSite(settings));
    const std::string marker = Marker("flood");
    const std::string job = Job("flood");
    const TOwnedFd reader = SlowReader(Form(job, {"flood", marker}));
    ASSERT_TRUE(reader.valid()) << c.Name;
    const pid_t compiler = PidsOf(job).first;
    ASSERT_GT(compiler, 0) << c.Name;
    // Filling the buffers between the compiler and the reader takes a moment; then the limit runs out.
    EXPECT_TRUE(EndsWithin(compiler, "endless output " + marker, c.Seconds + 3)) << c.Name;
    const TProcessResult next = Post(Form(Job("quick"), {"quick"}));
    EXPECT_EQ(next.Out, "quick\r\n") << c.Name << ": " << next.Err;
    if (!c.Outcome.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(Log()).find(c.Outcome) != std::string::npos; }))
          << c.Name << ": " << ReadFile(Log());
    }
    if (!c.PageEnd.empty() && held_back) {
      // What the page held while its reader took nothing comes first, then the line of the limit.
      const std::string rest = RestOf(reader);
      const size_t end = rest.rfind(c.PageEnd);
      EXPECT_NE(end, std::string::npos)
          << c.Name << ": " << rest.substr(rest.size() - std::min<size_t>(rest.size(), 300));
      EXPECT_NE(rest.rfind("endless output " + marker + "\r\n", end), std::string::npos) << c.Name;
      EXPECT_EQ(rest.find("endless", end), std::string::npos) << c.Name;
    }
    site_.reset();
  }
}

// The largest regular file that process `pid` holds open.
off_t LargestOpenFile(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  off_t largest = 0;
  for (const std::string& fd : FolderEntries(fds)) {
    struct stat info;
    if (stat((fds + "/" + fd).c_str(), &info) == 0 && S_ISREG(info.st_mode))
      largest = std::max(largest, info.st_size);
  }
  return largest;
}

TEST_P(LimitsSiteTest, OutputPastItsLimitEndsTheRunAndIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_OUTPUT_LIMIT=16"}));
  const std::string job = Job("spill");
  std::atomic<bool> done = false;
  off_t spilled = 0;
  std::thread watcher([&] {
    const pid_t kilnserv = PidsOf(job).second;
    for (int i = 0; i < 6000 && !done && kilnserv > 0; ++i) {
      spilled = std::max(spilled, LargestOpenFile(kilnserv));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const TProcessResult page = Post(Form(job, {"spill"}));
  done = true;
  watcher.join();
  const std::string end = "\r\nError: Output limit reached: 16 MiB\r\n";
  EXPECT_TRUE(page.Out.starts_with("started\r\nxxxx")) << page.Out.substr(0, 100);
  EXPECT_TRUE(page.Out.ends_with(end))
      << page.Out.substr(page.Out.size() - std::min<size_t>(page.Out.size(), 200));
  EXPECT_LE(page.Out.size(), (16u << 20) + 16 + end.size());
  EXPECT_NE(page.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << page.Err;
  EXPECT_LE(spilled, 16 << 20) << "kilnserv kept more than the limit";
  // The log line follows the page.
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(Log()).find("outcome=output_limit status=255") != std::string::npos;
  })) << ReadFile(Log());
}

// Three processes that each stay below the memory limit, together past it:
// the run ends, and none of them is left.
TEST_P(LimitsSiteTest, TheRunsProcessesTogetherStayUnderTheMemoryLimit) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_MEMORY_LIMIT=600"}, true));
  struct TCase {
    std::string Mib, Seconds;
    std::string Page;
  };
  const TCase cases[] = {
      {"250", "30", "\r\nError: Memory limit reached: 600 MiB\r\n"},
      {"20", "1", ""},  // 60 MiB together: the run goes on
  };
  for (const TCase& c : cases) {
    const std::string marker = Marker("hold" + c.Mib);
    std::vector<pid_t> holders;
    std::thread watcher([&] { holders = WaitForPidsWithArgument(marker, 3, 30); });
    const TProcessResult page = Post(Form(Job("hold"), {"hold", marker, c.Mib, c.Seconds}));
    watcher.join();
    if (c.Page.empty()) {
      // Nothing ended the run: the holders ended by themselves.
      EXPECT_EQ(page.Out, "held\r\n") << page.Err;
      continue;
    }
    EXPECT_EQ(page.Out, c.Page) << page.Err;
    EXPECT_NE(page.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << page.Err;
    EXPECT_GE(holders.size(), 3u);
    for (const pid_t pid : holders) EXPECT_TRUE(EndsWithin(pid, marker)) << pid << " is left";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Log()).find("outcome=memory_limit") != std::string::npos; }))
        << ReadFile(Log());
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, LimitsSiteTest, ::testing::Values("apache", "lighttpd"), TParamName());

}  // namespace
