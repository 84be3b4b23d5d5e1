// The limits of a compiler run, with the sandbox and without: the time
// limit stops the compiler and all it started, the web server's SIGTERM to
// kilnserv ends them too (checked by process id), and the memory, file
// size and process limits are in force in the compiler, and the disk guard
// holds before the run and while it goes on.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/kilnserv_fixture.h"
#include "tests/support/proc_scan.h"

namespace {

struct TMode {
  std::string Name;
  std::vector<std::string> Env;
};

const TMode kModes[] = {{"sandbox", {}}, {"no sandbox", {"KILNSERV_SANDBOX=off"}}};

class KilnservLimitsTest : public TKilnservFixture {
 protected:
  // A sleep argument that no other process carries: unique to this test
  // process and the case.
  std::string Token(int number) const {
    return std::to_string(700000 + getpid() % 100000) + "." + std::to_string(number);
  }
  // A compiler that leaves a background child and then waits, both for long.
  void SleepingCompiler(const std::string& token) {
    Compiler("fpc", "#!/bin/sh\necho started\nsleep " + token + " &\nsleep " + token + "\necho never\n");
  }
};

TEST_F(KilnservLimitsTest, TheTimeLimitStopsTheCompilerAndAllItStarted) {
  int number = 0;
  for (const TMode& mode : kModes) {
    const std::string token = Token(++number);
    SleepingCompiler(token);
    std::vector<std::string> env = mode.Env;
    env.push_back("KILNSERV_TIME_LIMIT=2");
    std::vector<pid_t> seen;
    std::thread watcher([&] { seen = WaitForPidsWithArgument(token, 2); });
    const TProcessResult result = Serve("param0=x&compilepath=fpc&cmd=compile", env);
    watcher.join();
    EXPECT_EQ(result.Out, Block("137") + "started\r\n\r\nError: Compiler stopped after 2 seconds\r\n")
        << mode.Name;
    EXPECT_LT(result.Seconds, 10) << mode.Name;
    ASSERT_EQ(seen.size(), 2u) << mode.Name << ": the compiler's processes were not seen";
    for (pid_t pid : seen) EXPECT_TRUE(EndsWithin(pid, token)) << mode.Name << ": " << pid << " is left";
  }
}

TEST_F(KilnservLimitsTest, NoTimeLimitKeepsTheRunGoingAndAMalformedOneRunsNothing) {
  Compiler("fpc", "#!/bin/sh\nsleep 1\necho done\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_TIME_LIMIT=0"}).Out,
            Block("0") + "done\r\n");
  for (const char* limit : {"1s", "-1"}) {
    EXPECT_EQ(
        Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_TIME_LIMIT=" + std::string(limit)}).Out,
        Block("255") +
            "\r\nError: Settings not valid, no compile runs:\r\n  KILNSERV_TIME_LIMIT in the environment: "
            "\"" +
            limit + "\" is not a decimal number below 2147483648\r\n\r\n")
        << limit;
  }
}

TEST_F(KilnservLimitsTest, TheWebServersSigtermEndsTheCompilerAndAllItStarted) {
  int number = 10;
  for (const TMode& mode : kModes) {
    const std::string token = Token(++number);
    SleepingCompiler(token);
    TProcessResult result;
    std::thread request([&] { result = Serve("param0=x&compilepath=fpc&cmd=compile", mode.Env); });
    const std::vector<pid_t> seen = WaitForPidsWithArgument(token, 2);
    const std::vector<pid_t> kilnserv = PidsIn(dir_, KILNSERV_PATH);
    ASSERT_EQ(kilnserv.size(), 1u) << mode.Name;
    kill(kilnserv[0], SIGTERM);
    request.join();
    EXPECT_EQ(result.Signal, SIGTERM) << mode.Name;
    ASSERT_EQ(seen.size(), 2u) << mode.Name << ": the compiler's processes were not seen";
    for (pid_t pid : seen) EXPECT_TRUE(EndsWithin(pid, token)) << mode.Name << ": " << pid << " is left";
  }
}

// The line of /proc/self/limits that starts with `name`, blanks squeezed.
std::string LimitLine(const std::string& limits, const std::string& name) {
  const size_t start = limits.find(name);
  std::string line = limits.substr(start, limits.find('\n', start) - start);
  for (size_t blanks; (blanks = line.find("  ")) != std::string::npos;) line.erase(blanks, 1);
  return line;
}

TEST_F(KilnservLimitsTest, MemoryFileSizeAndProcessLimitsAreInForce) {
  Compiler("fpc",
           "#!/bin/sh\ngrep -E '^Max (address space|file size|processes)' /proc/self/limits | tr -s ' '\n");
  const std::string own_processes = LimitLine(ReadFile("/proc/self/limits"), "Max processes");
  struct TCase {
    std::vector<std::string> Env;
    std::string Page;
  };
  std::vector<TCase> cases = {
      {{},
       "Max file size 1073741824 1073741824 bytes \r\nMax processes 128 128 processes \r\n"
       "Max address space 4294967296 4294967296 bytes \r\n"},
      {{"KILNSERV_MEMORY_LIMIT=512"},
       "Max file size 1073741824 1073741824 bytes \r\nMax processes 128 128 processes \r\n"
       "Max address space 536870912 536870912 bytes \r\n"},
      {{"KILNSERV_MEMORY_LIMIT=0"},
       "Max file size 1073741824 1073741824 bytes \r\nMax processes 128 128 processes \r\n"
       "Max address space unlimited unlimited bytes \r\n"},
  };
  // Without the sandbox the limits are soft ones and the process count is
  // left as it was. A sanitizer build of kilnserv maps terabytes itself, more
  // than any memory limit below which its child could start.
  if (!KILN_SANITIZED_BUILD) {
    cases.push_back({{"KILNSERV_SANDBOX=off"},
                     "Max file size 1073741824 unlimited bytes \r\n" + own_processes +
                         "\r\nMax address space 4294967296 unlimited bytes \r\n"});
  }
  for (const TCase& c : cases) {
    EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", c.Env).Out, Block("0") + c.Page) << c.Env.size();
  }
}

TEST_F(KilnservLimitsTest, AProcessOverTheMemoryLimitFails) {
  // 64 MiB of address space are too few for a 100 MB string in the shell.
  Compiler("fpc", "#!/bin/sh\nx=$(head -c 100000000 /dev/zero | tr '\\0' x) && echo held || echo refused\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_MEMORY_LIMIT=64"}).Out.find("held"),
            std::string::npos);
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile").Out, Block("0") + "held\r\n");
}

}  // namespace

TEST_F(KilnservLimitsTest, TheCompilerRunsNicerAndItsMemoryFoldersAreBounded) {
  // 12 MiB into each memory folder: past a limit of 8, dd stops with "No space left on device".
  Compiler("fpc",
           "#!/bin/sh\nnice\nfor f in /tmp/fill /dev/shm/fill; do\n"
           "  dd if=/dev/zero of=$f bs=1M count=12 2>&1 | grep -o 'No space left' || echo \"$f filled\"\n"
           "done\nfor f in /dev/planted /planted; do { echo x >$f; } 2>/dev/null && echo $f written || echo "
           "$f kept; done\n");
  struct TCase {
    std::vector<std::string> Env;
    std::string Page;
  };
  const TCase cases[] = {
      {{"KILNSERV_TMP_LIMIT=8"},
       "10\r\nNo space left\r\nNo space left\r\n/dev/planted kept\r\n/planted kept\r\n"},
      {{}, "10\r\n/tmp/fill filled\r\n/dev/shm/fill filled\r\n/dev/planted kept\r\n/planted kept\r\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", c.Env).Out, Block("0") + c.Page) << c.Env.size();
  }
  // Without the sandbox the compiler is as nice all the same.
  Compiler("fpc", "#!/bin/sh\nnice\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_SANDBOX=off"}).Out,
            Block("0") + "10\r\n");
}

TEST_F(KilnservLimitsTest, AProjectOnANearlyFullDiskRunsNothing) {
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\necho compiled\n");
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_MIN_FREE=2147483647"}).Out,
            Block("255") + "\r\nError: Server disk nearly full\r\n");
  EXPECT_EQ(access((dir_ + "/marker").c_str(), F_OK), -1);
  EXPECT_EQ(Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_MIN_FREE=0"}).Out,
            Block("0") + "compiled\r\n");
}

// A compile that fills its project's disk past the guard is ended while it
// runs, long before it is done.
TEST_F(KilnservLimitsTest, ACompileThatFillsTheDiskIsEndedWhileItRuns) {
  struct statvfs info;
  ASSERT_EQ(statvfs(dir_.c_str(), &info), 0);
  const long free_mib =
      static_cast<long>((static_cast<unsigned long long>(info.f_bavail) * info.f_frsize) >> 20);
  if (free_mib < 1024) GTEST_SKIP() << "the test's disk has only " << free_mib << " MiB free";
  // 64 files of 8 MiB, about ten a second; the guard lies 48 MiB below the free space now.
  Compiler("fpc", "#!/bin/sh\ni=0\nwhile [ $i -lt 64 ]; do head -c 8388608 /dev/zero >" + dir_ +
                      "/fill$i; i=$((i+1)); sleep 0.1; done\necho filled\n");
  const TProcessResult result =
      Serve("param0=x&compilepath=fpc&cmd=compile", {"KILNSERV_MIN_FREE=" + std::to_string(free_mib - 48)});
  EXPECT_EQ(result.Out, Block("255") + "\r\nError: Server disk nearly full\r\n");
  EXPECT_FALSE(Exists(dir_ + "/fill63")) << "the compile ran to its end";
}

// On a file system of few inodes, a compile that takes the last of them is
// ended, and the next one is refused before it starts.
TEST_F(KilnservLimitsTest, ACompileThatTakesTheLastInodesIsEndedAndTheNextRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system of few inodes needs root";
  const std::string sources = MakeTempDir();
  if (mount("kiln-inodes", sources.c_str(), "tmpfs", 0, "size=16m,nr_inodes=400,mode=0755") != 0) {
    const int error = errno;
    RemoveTree(sources);
    if (error == EPERM) GTEST_SKIP() << "this machine lets even root mount no file system here";
    FAIL() << "mounting a small tmpfs failed: " << std::strerror(error);
  }
  const std::string project = sources + "/p";
  mkdir(project.c_str(), 0755);
  WriteFile(project + "/x.pas", "");
  // Empty files until none can be made, then a wait that the watch cuts short.
  Compiler("fpc", "#!/bin/sh\ni=0\nwhile [ $i -lt 500 ]; do true 2>/dev/null >" + project +
                      "/f$i; i=$((i+1)); done\nsleep 5\necho made\n");
  const std::vector<std::string> env = {"KILNSERV_SOURCES=" + sources, "KILNSERV_MIN_FREE=1"};
  const std::string body = "param0=" + project + "/x.pas&compilepath=fpc&cmd=compile";
  const TProcessResult filling = Serve(body, env);
  Compiler("fpc", "#!/bin/sh\ntouch " + dir_ + "/marker\necho compiled\n");
  const TProcessResult next = Serve(body, env);
  umount2(sources.c_str(), MNT_DETACH);
  RemoveTree(sources);
  EXPECT_EQ(filling.Out, Block("255") + "\r\nError: Server disk nearly full\r\n");
  EXPECT_EQ(next.Out, Block("255") + "\r\nError: Server disk nearly full\r\n");
  EXPECT_FALSE(Exists(dir_ + "/marker"));
}
