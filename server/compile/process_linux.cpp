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
#include <optional>
#include <vector>

#include "server/compile/process.h"
#include "server/compile/poll_time.h"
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

// The file actions of one start, destroyed with it.
class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The attributes of a start: whatever the web server ignored or blocked
// (SIGPIPE, SIGXFSZ, SIGCHLD) is the compiler's default again, and the
// child gets a process group of its own, so that it and all it starts can
// be ended together.
class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t default_signals, no_signals;
    sigfillset(&default_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes_, &default_signals);
    posix_spawnattr_setsigmask(&attributes_, &no_signals);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Puts the child's ends of its standard streams (`standard`, in the order
// 0, 1, 2) and the descriptors `passed` as 3, 4, ..., and closes every
// other; `raised` keeps the copies made for it until the start. False when
// a copy cannot be made.
bool PlaceDescriptors(TSpawnActions& actions, const std::vector<int>& standard,
                      const std::vector<int>& passed, std::vector<TUniqueFd>& raised) {
  for (size_t i = 0; i < standard.size(); ++i) {
    posix_spawn_file_actions_adddup2(actions.Get(), standard[i], static_cast<int>(i));
  }
  const int first_free = STDERR_FILENO + 1 + static_cast<int>(passed.size());
  // Each passed descriptor is first raised above the numbers they are given,
  // so that placing one never closes another that is still to be placed.
  for (int fd : passed) {
    raised.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, first_free));
    if (!raised.back().Valid()) return false;
  }
  for (size_t i = 0; i < raised.size(); ++i) {
    posix_spawn_file_actions_adddup2(actions.Get(), raised[i].Get(), STDERR_FILENO + 1 + static_cast<int>(i));
  }
  // Whatever the web server left open stays out of the compiler's reach.
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), first_free);
  return true;
}

// Pointers to the texts of `items` and a null pointer after them, as
// posix_spawn takes an argument vector or an environment.
std::vector<char*> NullEndedPointers(const TStrArray& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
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
    return MillisecondsUntil(grace_end_);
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

// How long the next wait for the child's streams may last (-1: for ever),
// shortened to the next look at the bounds while the child runs; nullopt when
// the collecting is done: the child reaped and every stream at its end, or
// the grace period over, as something the compiler left behind holds its
// pipes. With the streams at their end alone, the wait goes on for the
// child's end (or the time limit).
std::optional<int> NextWait(const TChildWatch& watch, const TRunKeeper& keeper, bool streams_open) {
  if (!watch.Ended()) return keeper.Shorten(watch.PollTimeout());
  const int timeout = watch.PollTimeout();
  if (!streams_open || timeout == 0) return std::nullopt;
  return timeout;
}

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

// A stream of the child with the store that keeps what it brings, or the
// live output that takes it at once, and the keeper of the run's output
// bound when it counts.
struct TStreamSink {
  TUniqueFd& Fd;
  TOutputStore& Store;
  const TLiveOutput* Live;
  TRunKeeper* Keeper;
};

constexpr size_t kStreamSinks = 3;

// Waits up to `timeout` for the open streams of `sinks` and the child's end
// notice (-1: none), which only wakes the wait, then drains each stream that
// brought something: one at its end is closed, and the run is abandoned when
// the live output takes no more. False when the wait fails.
bool PollAndDrain(TStreamSink (&sinks)[kStreamSinks], int end_notice, int timeout, TCompilerRun& run) {
  pollfd fds[kStreamSinks + 1];
  TStreamSink* polled[kStreamSinks];
  nfds_t streams_polled = 0;
  for (TStreamSink& sink : sinks) {
    if (!sink.Fd.Valid()) continue;
    fds[streams_polled] = {sink.Fd.Get(), POLLIN, 0};
    polled[streams_polled++] = &sink;
  }
  nfds_t count = streams_polled;
  if (end_notice >= 0) fds[count++] = {end_notice, POLLIN, 0};
  if (poll(fds, count, timeout) < 0 && errno != EINTR) return false;
  for (nfds_t i = 0; i < streams_polled && !run.Abandoned; ++i) {
    if (fds[i].revents == 0) continue;
    const TDrained drained = Drain(polled[i]->Fd.Get(), polled[i]->Store, polled[i]->Live, polled[i]->Keeper);
    if (drained == TDrained::AtEnd) polled[i]->Fd.Reset();
    run.Abandoned = drained == TDrained::Unwanted;
  }
  return true;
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
  TSpawnActions actions;
  std::vector<TUniqueFd> raised;
  if (!PlaceDescriptors(actions, {input.Read.Get(), output.Write.Get(), error.Write.Get()}, passed, raised))
    return {TStartKind::NoProcess};
  const TSpawnAttributes attributes;
  TStrArray argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argv_pointers = NullEndedPointers(argv);
  std::vector<char*> envp = NullEndedPointers(environment);

  EndRunningGroupWithThisProcess();
  pid_t child = -1;
  int result;
  {
    const TEndingSignalsHeld held;
    result =
        posix_spawn(&child, path.c_str(), actions.Get(), attributes.Get(), argv_pointers.data(), envp.data());
    if (result == 0) RunningGroup = child;
  }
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
  // What the compiler writes counts against its output bound, what a
  // sandbox reports does not.
  TStreamSink sinks[] = {{streams.Output, run.Output, live, &keeper},
                         {streams.Error, run.Error, nullptr, &keeper},
                         {streams.Report, run.Report, nullptr, nullptr}};
  for (;;) {
    watch.ReapIfEnded(run.Status);
    // While the child runs, its bounds are looked at before each wait.
    if (!watch.Ended()) keeper.Check();
    const bool streams_open =
        std::any_of(std::begin(sinks), std::end(sinks), [](const TStreamSink& s) { return s.Fd.Valid(); });
    const std::optional<int> wait = NextWait(watch, keeper, streams_open);
    if (!wait) break;
    int timeout = *wait;
    if (live != nullptr && (timeout < 0 || timeout > live->IdleMilliseconds))
      timeout = live->IdleMilliseconds;
    if (!PollAndDrain(sinks, watch.EndNotice(), timeout, run)) break;
    if (live != nullptr && !run.Abandoned) run.Abandoned = !live->Idle();
    if (run.Abandoned) {
      // No one reads what the compiler would write any more.
      kill(-child, SIGKILL);
      break;
    }
  }
  RunningGroup = 0;
}
