#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// kiln, kilnserv and the runtime probe: the programs this build made.
bool IsOurProgram(const std::string& path) { return path.starts_with(KILN_BINARY_DIR "/"); }

std::vector<std::string> WithValgrindIfAsked(const std::vector<std::string>& argv) {
  if (std::getenv("KILN_VALGRIND") == nullptr || argv.empty() || !IsOurProgram(argv[0])) return argv;
  std::vector<std::string> wrapped = {"/usr/bin/valgrind",
                                      "-q",
                                      "--error-exitcode=99",
                                      "--leak-check=full",
                                      "--show-leak-kinds=definite,indirect",
                                      "--errors-for-leak-kinds=definite,indirect"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Puts the file at `path` on descriptor `fd` of the child (before exec).
void RedirectTo(int fd, const char* path, int flags) {
  const int opened = open(path, flags, 0644);
  if (opened < 0) _exit(126);
  dup2(opened, fd);
  close(opened);
}

using TClock = std::chrono::steady_clock;

// Closes `fd` when open and marks it closed.
void CloseStream(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The running process and our ends of its standard streams (-1 once closed).
struct TChild {
  pid_t Pid = -1;
  int In = -1;
  int Out = -1;
  int Err = -1;
};

// The process's side of the pipes and the pseudo-terminal, and our ends of them.
struct TStreams {
  int In[2] = {-1, -1};
  int Out[2] = {-1, -1};
  int Err[2] = {-1, -1};
  int Terminal = -1;      // our side of the pseudo-terminal
  int TerminalSide = -1;  // the process's side
};

bool OpenStreams(const TProcessPlan& plan, TStreams& streams) {
  if (pipe2(streams.In, O_CLOEXEC) != 0 || pipe2(streams.Out, O_CLOEXEC) != 0 ||
      pipe2(streams.Err, O_CLOEXEC) != 0) {
    return false;
  }
  if (plan.Output != TOutputTo::Terminal) return true;
  // Wide enough that a console on it does not wrap the lines.
  winsize size = {};
  size.ws_row = 50;
  size.ws_col = 500;
  if (openpty(&streams.Terminal, &streams.TerminalSide, nullptr, nullptr, &size) != 0) return false;
  fcntl(streams.Terminal, F_SETFD, FD_CLOEXEC);
  fcntl(streams.TerminalSide, F_SETFD, FD_CLOEXEC);
  return true;
}

// The user a plan's program runs as, looked up before the fork: the child may not call the
// C library's lookups. Empty (uid 0) when the program runs as the caller.
struct TRunAs {
  uid_t Uid = 0;
  gid_t Gid = 0;
};

TRunAs RunAsFor(const TProcessPlan& plan) {
  if (!plan.AsWebServerUser || geteuid() != 0) return {};
  const passwd* user = getpwnam("www-data");
  return user == nullptr ? TRunAs{} : TRunAs{user->pw_uid, user->pw_gid};
}

// In the child: its standard streams as the plan says, the state a web server may leave, its
// user, the working directory; then the program.
[[noreturn]] void BecomeTheProgram(const TProcessPlan& plan, const TStreams& streams, const TRunAs& run_as,
                                   char* const argv[], char* const envp[]) {
  dup2(streams.In[0], 0);
  dup2(streams.Out[1], 1);
  dup2(streams.Err[1], 2);
  if (plan.Output == TOutputTo::Terminal) {
    setsid();
    ioctl(streams.TerminalSide, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) dup2(streams.TerminalSide, fd);
  }
  if (plan.Output == TOutputTo::File) RedirectTo(1, plan.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!plan.InputFile.empty()) RedirectTo(0, plan.InputFile.c_str(), O_RDONLY);
  if (plan.Output == TOutputTo::Discarded) {
    RedirectTo(1, "/dev/null", O_WRONLY);
    RedirectTo(2, "/dev/null", O_WRONLY);
  }
  signal(SIGPIPE, SIG_DFL);
  const TInheritedState& inherited = plan.Inherited;
  for (const int ignored : inherited.IgnoredSignals) signal(ignored, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : inherited.BlockedSignals) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  if (inherited.OpenFd >= 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, inherited.OpenFd);  // dup2 leaves it open across exec
  }
  for (int fd : inherited.ClosedFds) close(fd);
  if (run_as.Uid != 0 && (setgroups(0, nullptr) != 0 || setgid(run_as.Gid) != 0 || setuid(run_as.Uid) != 0))
    _exit(126);
  if (!plan.Cwd.empty() && chdir(plan.Cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Set-up: starts the process with the streams of the plan; our ends of its standard input,
// output and error go into `child`. False when it could not start.
bool Start(const TProcessPlan& plan, TChild& child) {
  TStreams streams;
  if (!OpenStreams(plan, streams)) return false;
  const std::vector<std::string> command = WithValgrindIfAsked(plan.Argv);
  const std::vector<char*> argv = CStrings(command);
  const std::vector<char*> envp = CStrings(plan.Env);
  const TRunAs run_as = RunAsFor(plan);
  child.Pid = fork();
  if (child.Pid == 0) BecomeTheProgram(plan, streams, run_as, argv.data(), envp.data());
  for (int fd : {streams.In[0], streams.Out[1], streams.Err[1], streams.TerminalSide}) {
    if (fd >= 0) close(fd);
  }
  child.In = streams.In[1];
  child.Out = streams.Out[0];
  child.Err = streams.Err[0];
  if (streams.Terminal >= 0) {
    dup2(streams.Terminal, child.Out);  // read the terminal where the output pipe was
    close(streams.Terminal);
  }
  fcntl(child.In, F_SETFL, O_NONBLOCK);
  if (plan.Input.empty()) CloseStream(child.In);
  if (child.Pid > 0) return true;
  for (int* fd : {&child.In, &child.Out, &child.Err}) CloseStream(*fd);
  return false;
}

int MillisecondsUntil(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::max<long>(left.count(), 0));
}

// Reads what has come on `fd` into `sink`, closing `fd` at its end or on a failure; true when
// bytes came.
bool ReadSome(int& fd, std::string& sink) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) sink.append(buffer, static_cast<size_t>(got));
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) CloseStream(fd);
  return got > 0;
}

// Writes what it can of `input` past `written` to `fd`, closing `fd` once all is written or on
// a failure.
void WriteSome(const std::string& input, size_t& written, int& fd) {
  const ssize_t wrote = write(fd, input.data() + written, input.size() - written);
  if (wrote > 0) written += static_cast<size_t>(wrote);
  if (written == input.size() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) CloseStream(fd);
}

// Pump: writes the input and reads both outputs until they end; once `deadline` has passed,
// the process is killed.
void Pump(const TProcessPlan& plan, TChild& child, TClock::time_point deadline, TProcessResult& result) {
  size_t written = 0;
  while (child.Out >= 0 || child.Err >= 0) {
    const int left = MillisecondsUntil(deadline);
    if (left <= 0) {
      kill(child.Pid, SIGKILL);
      result.TimedOut = true;
      break;
    }
    // poll passes over the negative descriptors: the output waits while input is still to be written.
    const bool reading = child.In < 0 || !plan.InputBeforeOutput;
    pollfd fds[3] = {
        {reading ? child.Out : -1, POLLIN, 0}, {reading ? child.Err : -1, POLLIN, 0}, {child.In, POLLOUT, 0}};
    if (poll(fds, 3, left) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0 && ReadSome(child.Out, result.Out)) {
      if (plan.OnOutput) plan.OnOutput(result.Out);
      if (plan.Output == TOutputTo::ClosedAfterFirstBytes) CloseStream(child.Out);
    }
    if (fds[1].revents != 0) ReadSome(child.Err, result.Err);
    if (fds[2].revents != 0) WriteSome(plan.Input, written, child.In);
  }
  for (int* fd : {&child.In, &child.Out, &child.Err}) CloseStream(*fd);
}

// Waits for the process to end, up to `deadline`, without reaping it; false when the time ran out.
bool WaitForEnd(pid_t pid, TClock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // the caller's wait blocks as it would without a deadline
  int ready = -1;
  for (int round = 0; round < 100 && ready < 0; ++round) {  // again only when a signal interrupted it
    pollfd entry = {pidfd, POLLIN, 0};
    ready = poll(&entry, 1, MillisecondsUntil(deadline));
  }
  close(pidfd);
  return ready > 0;
}

// Reap: waits for the end (killing the process once `deadline` has passed) and takes how it
// ended and its peak memory.
void Reap(pid_t pid, TClock::time_point deadline, TProcessResult& result) {
  if (!WaitForEnd(pid, deadline)) {
    kill(pid, SIGKILL);
    result.TimedOut = true;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.MaxRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
}

TProcessResult RunOnce(const TProcessPlan& plan) {
  const auto started = TClock::now();
  TChild child;
  if (!Start(plan, child)) return TProcessResult{};
  const auto deadline = TClock::now() + std::chrono::seconds(plan.TimeoutSeconds);
  TProcessResult result;
  Pump(plan, child, deadline, result);
  Reap(child.Pid, deadline, result);
  result.Seconds = std::chrono::duration<double>(TClock::now() - started).count();
  return result;
}

// Seen on a loaded machine: wine ends without starting the program. A program that fails at its
// own start fails the second time too.
bool NeverStarted(const TProcessPlan& plan, const TProcessResult& result) {
  const bool collected = plan.Output == TOutputTo::Collected || plan.Output == TOutputTo::Terminal;
  return plan.WritesFirst && collected && result.Out.empty() && result.Err.empty() && !result.TimedOut;
}

}  // namespace

TProcessResult RunProcess(const TProcessPlan& plan) {
  TProcessResult result = RunOnce(plan);
  if (NeverStarted(plan, result)) {
    std::cerr << plan.Argv[0] << " ended without writing anything (exit status " << result.ExitStatus
              << ", signal " << result.Signal << "); starting it once more\n";
    result = RunOnce(plan);
  }
  return result;
}

TProcessResult RunMeasured(TProcessPlan plan, long& peak_kb) {
  const std::string dir = MakeTempDir();
  const std::string report = dir + "/peak";
  plan.Argv.insert(plan.Argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  TProcessResult result = RunProcess(plan);
  peak_kb = std::atol(ReadFile(report).c_str());
  RemoveTree(dir);
  return result;
}

TProcessResult RunTool(std::vector<std::string> argv, const std::vector<std::string>& env,
                       int timeout_seconds) {
  TProcessPlan plan;
  plan.Argv = std::move(argv);
  plan.Env = InheritEnv({"PATH", "HOME"});
  plan.Env.insert(plan.Env.end(), env.begin(), env.end());
  plan.TimeoutSeconds = timeout_seconds;
  return RunProcess(plan);
}

std::vector<std::string> InheritEnv(const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    if (const char* value = std::getenv(name.c_str())) entries.push_back(name + "=" + value);
  }
  return entries;
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/kiln_test_XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "";
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string Repeated(const std::string& text, size_t bytes) {
  std::string repeated;
  repeated.reserve(bytes);
  while (repeated.size() + text.size() <= bytes) repeated += text;
  return repeated;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 50 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(start)) lines.push_back(line);
  }
  return lines;
}

double WallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TOwnedFd HoldMachineConfiguration(bool exclusive) {
  TOwnedFd lock(open(kMachineConfigurationLock, O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  for (int attempt = 0; lock.valid() && attempt < 1200; ++attempt) {
    if (flock(lock.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return TOwnedFd();
}

bool FileLockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}
