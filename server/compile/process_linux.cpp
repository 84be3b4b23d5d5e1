#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <chrono>
#include <vector>

#include "server/compile/process.h"
#include "server/compile/terminal.h"

namespace {

using TClock = std::chrono::steady_clock;

// The process group of the running child: the web server ends kilnserv by a
// signal when it gives up on the request, and the child must not outlive it.
volatile sig_atomic_t RunningGroup = 0;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// How long, at most, ChildrenMaxRssKib waits for orphans handed down to end.
constexpr int kOrphanWaitMilliseconds = 100;

void EndRunningGroup(int signal_number) {
  if (RunningGroup > 0) kill(-RunningGroup, SIGKILL);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void EndRunningGroupWithThisProcess() {
  struct sigaction action = {};
  action.sa_handler = EndRunningGroup;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) sigaction(signal_number, &action, nullptr);
}

// Holds the ending signals back while the child is being started, so that
// one arriving meanwhile finds its process group already recorded.
class TEndingSignalsHeld {
 public:
  TEndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : kEndingSignals) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~TEndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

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
TUniqueFd ChildEndNotice(pid_t child) {
  return TUniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

// Follows the child until it ends: a descriptor that becomes readable when
// it does (on kernels without pidfd_open, polling again every 50 ms), then
// the grace period during which its streams are still read.
class TChildWatch {
 public:
  explicit TChildWatch(pid_t child) : child_(child), notice_(ChildEndNotice(child)) {}

  bool Ended() const { return ended_; }
  /// The descriptor to poll for the child's end, or -1 once it has ended.
  int EndNotice() const { return ended_ ? -1 : notice_.Get(); }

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

  /// How long poll may wait: -1 for ever, 0 once the grace period is over.
  int PollTimeout() const {
    if (!ended_) return notice_.Valid() ? -1 : 50;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace_end_ - TClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  void MarkEnded() {
    ended_ = true;
    notice_.Reset();
    grace_end_ = TClock::now() + std::chrono::milliseconds(kPipeGraceMilliseconds);
  }

  pid_t child_;
  TUniqueFd notice_;
  bool ended_ = false;
  TClock::time_point grace_end_;
};

// The milliseconds from now to `moment`, rounded up so that a wait reaches
// it, for poll: never below 0.
int MillisecondsUntil(TClock::time_point moment) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - TClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// `timeout` for poll (-1: for ever) shortened so that poll returns at `moment`.
int ShortenTo(int timeout, TClock::time_point moment) {
  const int until = MillisecondsUntil(moment);
  return timeout < 0 ? until : std::min(timeout, until);
}

// The bounds of a run as they are kept: the end of its time, the output it
// may still write, and when its watch is asked next. The first bound that
// is passed ends the run: the child's process group is killed, and the run
// records why.
class TRunKeeper {
 public:
  TRunKeeper(pid_t child, const TRunBounds& bounds, TCompilerRun& run)
      : child_(child),
        bounds_(bounds),
        run_(run),
        end_(TClock::now() + std::chrono::seconds(bounds.TimeSeconds)),
        output_left_(bounds.OutputBytes),
        next_watch_(TClock::now()) {}

  /// Ends the run for `why`, unless it has ended already.
  void End(TRunStop why) {
    if (run_.Stop != TRunStop::None) return;
    run_.Stop = why;
    kill(-child_, SIGKILL);
  }

  /// Looks at the time and, when it is due, asks the watch.
  void Check() {
    if (run_.Stop != TRunStop::None) return;
    if (bounds_.TimeSeconds > 0 && TClock::now() >= end_) return End(TRunStop::TimeLimit);
    if (!bounds_.Watch || TClock::now() < next_watch_) return;
    next_watch_ = TClock::now() + std::chrono::milliseconds(kRunWatchMilliseconds);
    if (const TRunStop why = bounds_.Watch(); why != TRunStop::None) End(why);
  }

  /// `timeout` for poll shortened so that poll returns when a bound is next looked at.
  int Shorten(int timeout) const {
    if (run_.Stop != TRunStop::None) return timeout;
    if (bounds_.TimeSeconds > 0) timeout = ShortenTo(timeout, end_);
    return bounds_.Watch ? ShortenTo(timeout, next_watch_) : timeout;
  }

  /// What of `data` the run may still write; the run ends when that is less.
  std::string_view Allowed(std::string_view data) {
    if (bounds_.OutputBytes == 0) return data;
    if (data.size() > output_left_) {
      End(TRunStop::OutputLimit);
      data = data.substr(0, output_left_);
    }
    output_left_ -= data.size();
    return data;
  }

 private:
  pid_t child_;
  const TRunBounds& bounds_;
  TCompilerRun& run_;
  TClock::time_point end_;
  size_t output_left_;
  TClock::time_point next_watch_;
};

// What one read of a stream came to.
enum class TDrained {
  More,      // the stream may bring more
  AtEnd,     // the stream is at its end, or failed
  Unwanted,  // the live output takes no more
};

// Reads what `fd` has now into `store`, or hands it to `live` when given;
// with `keeper`, only what the run may still write.
TDrained Drain(int fd, TOutputStore& store, const TLiveOutput* live, TRunKeeper* keeper) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return TDrained::More;
  // A terminal's master fails with EIO, where a pipe reads 0, once every
  // byte written before the last holder of the other end closed it is read.
  if (got <= 0) return TDrained::AtEnd;
  std::string_view data(buffer, static_cast<size_t>(got));
  if (keeper != nullptr) data = keeper->Allowed(data);
  if (data.empty()) return TDrained::More;
  if (live == nullptr) {
    store.Append(data);
  } else if (!live->Output(data)) {
    return TDrained::Unwanted;
  }
  return TDrained::More;
}

// The channel of the child's standard output, its ends closed on exec: a
// raw terminal of kilnserv's own (Write the other end, Read the master),
// where a compiler writes as it goes, or a pipe where no terminal can be
// had; false when neither can be made.
bool MakeOutputChannel(TPipePair& pair) {
  TTerminalPair terminal;
  if (!MakeRawTerminal(terminal)) return MakePipe(pair);
  pair.Read = std::move(terminal.Master);
  pair.Write = std::move(terminal.Slave);
  return true;
}

}  // namespace

bool MakePipe(TPipePair& pair) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pair.Read.Reset(fds[0]);
  pair.Write.Reset(fds[1]);
  return true;
}

TStartResult AssignStream(const std::string& path, const TStrArray& args, const TStrArray& environment,
                          TCompilerStreams& streams, const std::vector<int>& passed) {
  TPipePair output, error, input;
  if (!MakeOutputChannel(output) || !MakePipe(error) || !MakePipe(input)) return {TStartKind::NoProcess};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.Read.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.Write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.Write.Get(), STDERR_FILENO);
  const int first_free = STDERR_FILENO + 1 + static_cast<int>(passed.size());
  // Each passed descriptor is first raised above the numbers they are given,
  // so that placing one never closes another that is still to be placed.
  std::vector<TUniqueFd> raised;
  for (int fd : passed) {
    raised.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, first_free));
    if (!raised.back().Valid()) {
      posix_spawn_file_actions_destroy(&actions);
      return {TStartKind::NoProcess};
    }
  }
  for (size_t i = 0; i < raised.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, raised[i].Get(), STDERR_FILENO + 1 + static_cast<int>(i));
  }
  // Whatever the web server left open stays out of the compiler's reach.
  posix_spawn_file_actions_addclosefrom_np(&actions, first_free);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever the web server ignored or blocked (SIGPIPE, SIGXFSZ, SIGCHLD)
  // is the compiler's default again.
  sigset_t default_signals, no_signals;
  sigfillset(&default_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // A group of its own, so that the child and all it starts can be ended together.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  EndRunningGroupWithThisProcess();
  pid_t child = -1;
  int result;
  {
    const TEndingSignalsHeld held;
    result = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (result == 0) RunningGroup = child;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result == E2BIG) return {TStartKind::ArgumentsTooLong};
  if (result != 0) return {IsCreationFailure(result) ? TStartKind::NoProcess : TStartKind::NotExecuted};

  streams.Input = std::move(input.Write);
  streams.Output = std::move(output.Read);
  streams.Error = std::move(error.Read);
  return {TStartKind::Started, child};
}

void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

long ChildrenMaxRssKib() {
  // Bubblewrap ends without waiting for the first process of the sandbox,
  // which waited for the compiler: that process has come to this one, and
  // ends a moment later. SIGCHLD, held back from before the first look,
  // wakes the wait as soon as it ends.
  sigset_t child_ended, previous;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child_ended, &previous);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOrphanWaitMilliseconds);
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0) break;  // no child left
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait = {static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    sigtimedwait(&child_ended, nullptr, &wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  rusage usage = {};
  return getrusage(RUSAGE_CHILDREN, &usage) == 0 ? usage.ru_maxrss : 0;
}

void CollectCompilerRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run, const TRunBounds& bounds,
                        const TLiveOutput* live) {
  TChildWatch watch(child);
  TRunKeeper keeper(child, bounds, run);
  // Each stream of the child with the store that keeps what it brings, or
  // the live output that takes it at once; what the compiler writes counts
  // against its output bound, what a sandbox reports does not.
  struct TStreamSink {
    TUniqueFd& Fd;
    TOutputStore& Store;
    const TLiveOutput* Live;
    TRunKeeper* Keeper;
  };
  TStreamSink sinks[] = {{streams.Output, run.Output, live, &keeper},
                         {streams.Error, run.Error, nullptr, &keeper},
                         {streams.Report, run.Report, nullptr, nullptr}};
  constexpr size_t kStreams = std::size(sinks);
  for (;;) {
    watch.ReapIfEnded(run.Status);
    if (!watch.Ended()) keeper.Check();
    const bool streams_open =
        std::any_of(std::begin(sinks), std::end(sinks), [](const TStreamSink& s) { return s.Fd.Valid(); });
    // Every stream at its end and the child reaped; with the streams at their
    // end alone, the loop waits on for the child's end (or the time limit).
    if (!streams_open && watch.Ended()) break;
    int timeout = watch.Ended() ? watch.PollTimeout() : keeper.Shorten(watch.PollTimeout());
    if (live != nullptr && (timeout < 0 || timeout > live->IdleMilliseconds))
      timeout = live->IdleMilliseconds;
    if (timeout == 0 && watch.Ended()) break;  // something the compiler left behind holds its pipes

    // The open streams first, then the child's end notice, which only wakes the loop.
    pollfd fds[kStreams + 1];
    TStreamSink* polled[kStreams];
    nfds_t streams_polled = 0;
    for (TStreamSink& sink : sinks) {
      if (!sink.Fd.Valid()) continue;
      fds[streams_polled] = {sink.Fd.Get(), POLLIN, 0};
      polled[streams_polled++] = &sink;
    }
    nfds_t count = streams_polled;
    if (watch.EndNotice() >= 0) fds[count++] = {watch.EndNotice(), POLLIN, 0};
    if (poll(fds, count, timeout) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < streams_polled && !run.Abandoned; ++i) {
      if (fds[i].revents == 0) continue;
      const TDrained drained =
          Drain(polled[i]->Fd.Get(), polled[i]->Store, polled[i]->Live, polled[i]->Keeper);
      if (drained == TDrained::AtEnd) polled[i]->Fd.Reset();
      run.Abandoned = drained == TDrained::Unwanted;
    }
    if (live != nullptr && !run.Abandoned) run.Abandoned = !live->Idle();
    if (run.Abandoned) {
      // No one reads what the compiler would write any more.
      kill(-child, SIGKILL);
      break;
    }
  }
  RunningGroup = 0;
}
