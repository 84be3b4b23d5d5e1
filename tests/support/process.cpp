#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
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

// Waits for the child to end, up to `deadline`, without reaping it; false when the time ran out.
bool WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) return true;  // the caller's wait blocks as it would without a deadline
  int ready = -1;
  for (int round = 0; round < 100 && ready < 0; ++round) {  // again only when a signal interrupted it
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry = {pidfd, POLLIN, 0};
    ready = poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  }
  close(pidfd);
  const bool ended = ready > 0;
  return ended;
}

}  // namespace

ProcessResult RunProcess(const ProcessPlan& plan) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return ProcessResult{};
  }
  const std::vector<std::string> command = WithValgrindIfAsked(plan.argv);
  std::vector<char*> argv = CStrings(command);
  std::vector<char*> envp = CStrings(plan.env);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  int terminal = -1;
  int terminal_side = -1;
  if (plan.on_terminal) {
    // Wide enough that a console on it does not wrap the lines.
    winsize size = {};
    size.ws_row = 50;
    size.ws_col = 500;
    if (openpty(&terminal, &terminal_side, nullptr, nullptr, &size) != 0) return ProcessResult{};
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (plan.on_terminal) {
      setsid();
      ioctl(terminal_side, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) dup2(terminal_side, fd);
    }
    if (!plan.output_file.empty()) RedirectTo(1, plan.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (!plan.input_file.empty()) RedirectTo(0, plan.input_file.c_str(), O_RDONLY);
    if (plan.discard_output) {
      RedirectTo(1, "/dev/null", O_WRONLY);
      RedirectTo(2, "/dev/null", O_WRONLY);
    }
    signal(SIGPIPE, SIG_DFL);
    for (const int ignored : plan.ignored_signals) signal(ignored, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : plan.blocked_signals) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (plan.inherited_fd >= 0) {
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, plan.inherited_fd);  // dup2 leaves it open across exec
    }
    for (int fd : plan.closed_fds) close(fd);
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (plan.on_terminal) {
    close(terminal_side);
    dup2(terminal, out[0]);  // read the terminal where the output pipe was
    close(terminal);
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  ProcessResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(plan.timeout_seconds);
  size_t written = 0;
  int in_fd = in[1], out_fd = out[0], err_fd = err[0];
  if (plan.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      result.timed_out = true;
      break;
    }
    // poll passes over the negative descriptors: the output waits while input is still to be written.
    const bool reading = in_fd < 0 || !plan.input_before_output;
    pollfd fds[3] = {
        {reading ? out_fd : -1, POLLIN, 0}, {reading ? err_fd : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[65536];
    int* fd_of[2] = {&out_fd, &err_fd};
    std::string* sink_of[2] = {&result.out, &result.err};
    for (int s = 0; s < 2; ++s) {
      if (*fd_of[s] < 0 || fds[s].revents == 0) continue;
      const ssize_t got = read(*fd_of[s], buffer, sizeof buffer);
      if (got > 0) sink_of[s]->append(buffer, static_cast<size_t>(got));
      if (got > 0 && s == 0 && plan.on_output) plan.on_output(result.out);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) ||
          (s == 0 && plan.close_stdout_early && !result.out.empty())) {
        close(*fd_of[s]);
        *fd_of[s] = -1;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t wrote = write(in_fd, plan.input.data() + written, plan.input.size() - written);
      if (wrote > 0) written += static_cast<size_t>(wrote);
      if (written == plan.input.size() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  if (!WaitUntil(child, deadline)) {
    kill(child, SIGKILL);
    result.timed_out = true;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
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

bool FileLockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}
