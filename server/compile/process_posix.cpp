#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <vector>

#include "server/compile/process.h"

extern char** environ;

namespace {

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

bool MakePipe(PipePair& pair) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pair.read.Reset(fds[0]);
  pair.write.Reset(fds[1]);
  return true;
}

// Spawn errors that mean the process itself could not be created, as
// opposed to the program that it was to run.
bool IsCreationFailure(int error) { return error == EAGAIN || error == ENOMEM; }

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kNotExecutedStatus;
}

// A descriptor that becomes readable when `child` ends, or an invalid one
// on kernels without pidfd_open.
UniqueFd ChildEndNotice(pid_t child) {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

// Follows the child until it ends: a descriptor that becomes readable when
// it does (on kernels without pidfd_open, polling again every 50 ms), then
// the grace period during which its streams are still read.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t child) : child_(child), notice_(ChildEndNotice(child)) {}

  bool ended() const { return ended_; }
  /// The descriptor to poll for the child's end, or -1 once it has ended.
  int end_notice() const { return ended_ ? -1 : notice_.get(); }

  /// Reaps the child if it has ended, storing its status.
  void ReapIfEnded(int& status) {
    if (ended_) return;
    int wait_status;
    const pid_t reaped = waitpid(child_, &wait_status, WNOHANG);
    if (reaped == child_ || (reaped < 0 && errno != EINTR)) {
      status = reaped == child_ ? StatusOf(wait_status) : kNotExecutedStatus;
      MarkEnded();
    }
  }

  /// Waits as long as the child runs, storing its status.
  void WaitForEnd(int& status) {
    int wait_status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child_, &wait_status, 0)) < 0 && errno == EINTR) {
    }
    status = reaped == child_ ? StatusOf(wait_status) : kNotExecutedStatus;
    MarkEnded();
  }

  /// How long poll may wait: -1 for ever, 0 once the grace period is over.
  int PollTimeout() const {
    if (!ended_) return notice_.valid() ? -1 : 50;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(grace_end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  void MarkEnded() {
    ended_ = true;
    notice_.Reset();
    grace_end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeGraceMilliseconds);
  }

  pid_t child_;
  UniqueFd notice_;
  bool ended_ = false;
  std::chrono::steady_clock::time_point grace_end_;
};

// Reads what `fd` has now into `store`; false once the stream is at its end
// or fails.
bool Drain(int fd, OutputStore& store) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  store.Append(std::string_view(buffer, static_cast<size_t>(got)));
  return true;
}

}  // namespace

pid_t AssignStream(const std::string& path, const TStrArray& args, TCompilerStreams& streams) {
  PipePair output, error, input;
  if (!MakePipe(output) || !MakePipe(error) || !MakePipe(input)) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.write.get(), STDERR_FILENO);
  // Whatever the web server left open stays out of the compiler's reach.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever the web server ignored or blocked (SIGPIPE, SIGXFSZ, SIGCHLD)
  // is the compiler's default again.
  sigset_t default_signals, no_signals;
  sigfillset(&default_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  const int result = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result == E2BIG) return kArgumentsTooLong;
  if (result != 0) return IsCreationFailure(result) ? -1 : kNotExecuted;

  streams.input = std::move(input.write);
  streams.output = std::move(output.read);
  streams.error = std::move(error.read);
  return child;
}

void CollectCompilerRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run) {
  ChildWatch watch(child);
  UniqueFd* open_streams[] = {&streams.output, &streams.error};
  OutputStore* stores[] = {&run.output, &run.error};
  for (;;) {
    watch.ReapIfEnded(run.status);
    const bool streams_open = streams.output.valid() || streams.error.valid();
    if (!streams_open) {
      // Both streams are at their end; the compiler may still be running.
      if (!watch.ended()) watch.WaitForEnd(run.status);
      return;
    }
    const int timeout = watch.PollTimeout();
    if (timeout == 0) return;  // something the compiler left behind holds its pipes

    pollfd fds[3];
    UniqueFd* stream_of[3];
    nfds_t count = 0;
    for (UniqueFd* stream : open_streams) {
      if (!stream->valid()) continue;
      fds[count] = {stream->get(), POLLIN, 0};
      stream_of[count++] = stream;
    }
    if (watch.end_notice() >= 0) {
      fds[count] = {watch.end_notice(), POLLIN, 0};
      stream_of[count++] = nullptr;
    }
    if (poll(fds, count, timeout) < 0 && errno != EINTR) return;
    for (nfds_t i = 0; i < count; ++i) {
      UniqueFd* stream = stream_of[i];
      if (stream == nullptr || fds[i].revents == 0) continue;
      OutputStore& store = *stores[stream == &streams.output ? 0 : 1];
      if (!Drain(stream->get(), store)) stream->Reset();
    }
  }
}
