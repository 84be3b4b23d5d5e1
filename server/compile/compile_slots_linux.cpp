// Slots are flock locks on the files "slot-0" ... "slot-N-1" of the runtime
// folder, a project's turn the lock of its file "project-DEV-INODE". A
// waiting request holds one of the places "place-0" ... "place-L-1" (L the
// queue length) the same way, from the start of its wait for the project's
// turn or for a slot to its end, and lines up for a slot on the lock of
// the file "queue": only the one at its head looks for a slot, so a slot it
// sees given back stays free for it. The head learns that a slot was given back from inotify: a
// holder's file opened for writing is closed when it gives the slot back,
// after the lock has gone, or when its process ends. The queue time is
// kept by a timer signal that interrupts the blocking lock calls.
#include "server/compile/compile_slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>

#include "common/text/text.h"
#include "server/compile/poll_time.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr char kQueueFile[] = "queue";
constexpr std::string_view kSlotFilePrefix = "slot-";
constexpr std::string_view kWaitFilePrefix = "wait-";
constexpr std::string_view kPlaceFilePrefix = "place-";
constexpr std::string_view kProjectFilePrefix = "project-";
// After the queue time the timer fires again at this pace, in case its first
// signal came just before a blocking call began.
constexpr long kTimerRepeatNanoseconds = 50'000'000;

// The value of `text` when it is wholly decimal digits and fits in an int.
std::optional<int> IntValue(std::string_view text) {
  const std::optional<uint32_t> value = DecimalValue(text);
  if (!value || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::string SlotFileName(int index) { return std::string(kSlotFilePrefix) + IntToText(index); }

// The slot index that the file `name` holds, if it is a slot file.
std::optional<int> SlotIndexOf(std::string_view name) {
  if (name.substr(0, kSlotFilePrefix.size()) != kSlotFilePrefix) return std::nullopt;
  return IntValue(name.substr(kSlotFilePrefix.size()));
}

void InterruptOnly(int) {}

// A timer of the monotonic clock in `timer` that sends SIGALRM to this
// thread at `times`; false when the system gives none.
bool StartAlarmTimer(const itimerspec& times, timer_t& timer) {
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = gettid();  // glibc names no field for the thread
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  timer_settime(timer, 0, &times, nullptr);
  return true;
}

// The end of the queue time. While it lasts, a timer sends SIGALRM to this
// thread when it is over, so that a blocking lock call returns (EINTR).
class TQueueDeadline {
 public:
  explicit TQueueDeadline(int seconds) : end_(TClock::now() + std::chrono::seconds(seconds)) {
    if (seconds > 0) Arm(seconds);
  }
  ~TQueueDeadline() {
    if (!armed_) return;
    timer_delete(timer_);
    sigaction(SIGALRM, &previous_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  TQueueDeadline(const TQueueDeadline&) = delete;
  TQueueDeadline& operator=(const TQueueDeadline&) = delete;

  /// True while a blocking call may still wait.
  bool Waits() const { return armed_ && TClock::now() < end_; }

  /// Milliseconds left, rounded up, so that a wait reaches the end.
  int MillisecondsLeft() const { return MillisecondsUntil(end_); }

 private:
  void Arm(int seconds) {
    struct sigaction action = {};
    action.sa_handler = InterruptOnly;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, so that the interrupted call returns.
    sigaction(SIGALRM, &action, &previous_action_);
    itimerspec times = {};
    times.it_value.tv_sec = seconds;
    times.it_interval.tv_nsec = kTimerRepeatNanoseconds;
    if (!StartAlarmTimer(times, timer_)) {
      sigaction(SIGALRM, &previous_action_, nullptr);
      return;
    }
    // A web server may start its programs with signals blocked.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, &previous_mask_);
    armed_ = true;
  }

  TClock::time_point end_;
  bool armed_ = false;
  timer_t timer_ = {};
  struct sigaction previous_action_ = {};
  sigset_t previous_mask_ = {};
};

// While a request waits and something hears of it: a timer that sends
// SIGALRM (whose handler the TQueueDeadline set) every notice period, so
// that a blocking call returns and the waiting is told.
class TWaitTicker {
 public:
  explicit TWaitTicker(const TSlotWaitNotice& notice) : notice_(notice) {
    if (!notice_) return;
    itimerspec times = {};
    times.it_value.tv_nsec = kSlotWaitNoticeMilliseconds * 1'000'000L;
    times.it_interval = times.it_value;
    armed_ = StartAlarmTimer(times, timer_);
  }
  ~TWaitTicker() {
    if (armed_) timer_delete(timer_);
  }
  TWaitTicker(const TWaitTicker&) = delete;
  TWaitTicker& operator=(const TWaitTicker&) = delete;

  /// Tells the notice `kind` and `ahead()`; the timer wakes the waiter
  /// once a period at least, other wakes add to that. False once the
  /// notice has asked to stop waiting.
  template <typename Count>
  bool Tell(TWaitKind kind, Count ahead) {
    if (armed_ && !given_up_) given_up_ = !notice_(kind, ahead());
    return !given_up_;
  }

  /// True once the notice has asked to stop waiting.
  bool GivenUp() const { return given_up_; }

 private:
  const TSlotWaitNotice& notice_;
  bool armed_ = false;
  bool given_up_ = false;
  timer_t timer_ = {};
};

// A waiting request's file "wait-TIME-PID", locked while it waits; the time
// (of the monotonic clock that all processes share, zero-padded) orders the
// waiters by their arrival.
class TWaitEntry {
 public:
  explicit TWaitEntry(int dir) : dir_(dir) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string time = std::to_string(static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ULL +
                                            static_cast<unsigned long long>(now.tv_nsec));
    name_ = std::string(kWaitFilePrefix) + std::string(20 - std::min<size_t>(time.size(), 20), '0') + time +
            "-" + std::to_string(getpid());
    fd_.Reset(openat(dir, name_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.Valid()) flock(fd_.Get(), LOCK_EX);
  }
  ~TWaitEntry() {
    if (fd_.Valid()) unlinkat(dir_, name_.c_str(), 0);
  }
  TWaitEntry(const TWaitEntry&) = delete;
  TWaitEntry& operator=(const TWaitEntry&) = delete;

  /// The waiters whose files come before this one's and are still locked;
  /// the file of a waiter that ended without removing it is removed.
  int Ahead() const {
    int ahead = 0;
    const int listed = dup(dir_);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (entries == nullptr) {
      if (listed >= 0) close(listed);
      return 0;
    }
    rewinddir(entries);
    while (const dirent* entry = readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with(kWaitFilePrefix) || name >= name_) continue;
      const TUniqueFd other(openat(dir_, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!other.Valid()) continue;
      if (flock(other.Get(), LOCK_SH | LOCK_NB) != 0) {
        ++ahead;
      } else {
        unlinkat(dir_, entry->d_name, 0);
      }
    }
    closedir(entries);
    return ahead;
  }

 private:
  int dir_;
  std::string name_;
  TUniqueFd fd_;
};

// What a waiting request does between its blocking calls: tells what it
// waits for, and for a slot (with its `Entry`) how many are ahead; false
// once the waiting is to stop.
struct TWaitReport {
  TWaitTicker& Ticker;
  const TWaitEntry* Entry = nullptr;  // none while it waits for its project
  bool Tell() const {
    if (Entry == nullptr) return Ticker.Tell(TWaitKind::Project, [] { return 0; });
    return Ticker.Tell(TWaitKind::Slot, [this] { return Entry->Ahead(); });
  }
};

// Takes the exclusive lock of `fd`: waiting until the deadline when one is
// given (and `report` does not stop it), else only if it is free now.
bool Lock(int fd, const TQueueDeadline* deadline, const TWaitReport* report = nullptr) {
  while (deadline != nullptr && deadline->Waits()) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
    if (report != nullptr && !report->Tell()) return false;
  }
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The runtime folder, made if missing; invalid when it cannot be made or
// another user could change what is inside.
TUniqueFd OpenRuntimeDir(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return TUniqueFd();
  mkdir(path.c_str(), 0700);  // a folder that is there already is checked below
  TUniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!dir.Valid() || fstat(dir.Get(), &info) != 0 || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return TUniqueFd();
  }
  return dir;
}

// Takes slot `index` into `slot` (see Lock for `deadline`).
bool TakeSlotAt(int dir, int index, const TQueueDeadline* deadline, TCompileSlot& slot) {
  const std::string name = SlotFileName(index);
  // Read-only, so that closing it after a failed try tells no waiter anything.
  TUniqueFd lock(openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.Valid() || !Lock(lock.Get(), deadline)) return false;
  TUniqueFd notice(openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!notice.Valid()) return false;
  slot.Lock = std::move(lock);
  slot.ReleaseNotice = std::move(notice);
  return true;
}

// The file of the turn of the project whose folder is `folder`, opened;
// named by the folder's file system and inode, so that every path that
// leads to the folder names the same turn.
TUniqueFd OpenProjectTurn(int dir, int folder) {
  struct stat info;
  if (fstat(folder, &info) != 0) return TUniqueFd();
  const std::string name =
      std::string(kProjectFilePrefix) + std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino);
  return TUniqueFd(openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// One of the `length` places of the queue, held while its lock is; invalid
// when every place is taken.
TUniqueFd TakeQueuePlace(int dir, int length) {
  for (int index = 0; index < length; ++index) {
    const std::string name = std::string(kPlaceFilePrefix) + IntToText(index);
    TUniqueFd place(openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (place.Valid() && flock(place.Get(), LOCK_EX | LOCK_NB) == 0) return place;
  }
  return TUniqueFd();
}

bool TakeFreeSlot(int dir, int jobs, TCompileSlot& slot) {
  for (int index = 0; index < jobs; ++index) {
    if (TakeSlotAt(dir, index, nullptr, slot)) return true;
  }
  return false;
}

// Waits until a holder gives a slot back or the deadline passes; returns
// the slot's index, or -1 when none was named.
int WaitForGivenBackSlot(int notices, int jobs, const TQueueDeadline& deadline) {
  pollfd entry = {notices, POLLIN, 0};
  if (poll(&entry, 1, deadline.MillisecondsLeft()) <= 0) return -1;
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = read(notices, buffer, sizeof buffer);
  int given_back = -1;
  for (ssize_t at = 0; got > 0 && at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    const std::optional<int> index = SlotIndexOf(event->len > 0 ? event->name : "");
    if (index && *index < jobs) given_back = *index;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return given_back;
}

// At the head of the queue: takes a free slot, or waits for one to be given
// back.
TSlotOutcome TakeSlotAtHead(int dir, const TSlotSettings& settings, const TQueueDeadline& deadline,
                            const TWaitReport& report, TCompileSlot& slot) {
  if (TakeFreeSlot(dir, settings.Jobs, slot)) return TSlotOutcome::Taken;
  // The watch begins before the next look, so that no slot given back after
  // that look goes unseen.
  TUniqueFd notices(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const bool watching =
      notices.Valid() && inotify_add_watch(notices.Get(), settings.RuntimeDir.c_str(), IN_CLOSE_WRITE) >= 0;
  for (;;) {
    if (TakeFreeSlot(dir, settings.Jobs, slot)) break;
    if (!deadline.Waits()) return TSlotOutcome::Busy;
    if (!report.Tell()) return TSlotOutcome::GivenUp;
    // Without a watch, wait for the first slot alone.
    const int given_back = watching ? WaitForGivenBackSlot(notices.Get(), settings.Jobs, deadline) : 0;
    // A holder that was killed is seen a moment before its lock goes.
    if (given_back >= 0 && TakeSlotAt(dir, given_back, &deadline, slot)) break;
  }
  slot.Watch = std::move(notices);
  return TSlotOutcome::Taken;
}

// Takes the turn of the project into `slot`: at once when it is free, else
// holding a place of the queue (kept in `place` for the wait for a slot)
// and waiting until the deadline.
TSlotOutcome TakeProjectTurn(int dir, int folder, const TSlotSettings& settings,
                             const TQueueDeadline& deadline, std::optional<TWaitTicker>& ticker,
                             const TSlotWaitNotice& notice, TUniqueFd& place, TCompileSlot& slot) {
  TUniqueFd turn = OpenProjectTurn(dir, folder);
  if (!turn.Valid()) return TSlotOutcome::Unavailable;
  if (flock(turn.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (deadline.Waits() && settings.QueueLength > 0) place = TakeQueuePlace(dir, settings.QueueLength);
    if (!place.Valid()) return TSlotOutcome::ProjectBusy;
    ticker.emplace(notice);
    const TWaitReport report = {*ticker};
    if (!Lock(turn.Get(), &deadline, &report))
      return ticker->GivenUp() ? TSlotOutcome::GivenUp : TSlotOutcome::ProjectBusy;
  }
  slot.ProjectTurn = std::move(turn);
  return TSlotOutcome::Taken;
}

// Takes a free slot into `slot`, waiting (see TakeSlot) in the place of
// the queue that `place` holds, or one of its own.
TSlotOutcome TakeSlotInQueue(int dir, const TSlotSettings& settings, const TQueueDeadline& deadline,
                             std::optional<TWaitTicker>& ticker, const TSlotWaitNotice& notice,
                             TUniqueFd& place, TCompileSlot& slot) {
  // A request that does not wait takes a free slot if there is one.
  if (!deadline.Waits() || settings.QueueLength <= 0) {
    return TakeFreeSlot(dir, settings.Jobs, slot) ? TSlotOutcome::Taken : TSlotOutcome::Busy;
  }
  // Each waiting request holds a web server's worker: past the queue
  // length, the answer comes at once.
  if (!place.Valid()) place = TakeQueuePlace(dir, settings.QueueLength);
  if (!place.Valid())
    return TakeFreeSlot(dir, settings.Jobs, slot) ? TSlotOutcome::Taken : TSlotOutcome::Busy;
  const TUniqueFd queue(openat(dir, kQueueFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!queue.Valid()) return TSlotOutcome::Unavailable;
  const TWaitEntry entry(dir);
  if (!ticker) ticker.emplace(notice);
  const TWaitReport report = {*ticker, &entry};
  if (!Lock(queue.Get(), &deadline, &report))
    return ticker->GivenUp() ? TSlotOutcome::GivenUp : TSlotOutcome::Busy;
  return TakeSlotAtHead(dir, settings, deadline, report, slot);
}

TSlotOutcome TakeTurnAndSlot(int dir, const TSlotSettings& settings, const TSlotWaitNotice& notice,
                             int project_folder, TCompileSlot& slot) {
  const TQueueDeadline deadline(settings.QueueSeconds);
  // Made once the request waits, when the deadline's signal handler is in place.
  std::optional<TWaitTicker> ticker;
  TUniqueFd place;
  if (project_folder >= 0) {
    const TSlotOutcome turn =
        TakeProjectTurn(dir, project_folder, settings, deadline, ticker, notice, place, slot);
    if (turn != TSlotOutcome::Taken) return turn;
  }
  if (settings.Jobs <= 0) return TSlotOutcome::Taken;
  return TakeSlotInQueue(dir, settings, deadline, ticker, notice, place, slot);
}

}  // namespace

void TCompileSlot::Release() {
  // The lock goes first: a waiter that hears of the notice's closing finds
  // the slot free.
  if (Lock.Valid()) flock(Lock.Get(), LOCK_UN);
  Lock.Reset();
  ReleaseNotice.Reset();
  ProjectTurn.Reset();
}

TSlotOutcome TakeSlot(const TSlotSettings& settings, TCompileSlot& slot, const TSlotWaitNotice& notice,
                      int project_folder) {
  if (settings.Jobs <= 0 && project_folder < 0) return TSlotOutcome::Taken;
  const TUniqueFd dir = OpenRuntimeDir(settings.RuntimeDir);
  if (!dir.Valid()) return TSlotOutcome::Unavailable;
  const TSlotOutcome outcome = TakeTurnAndSlot(dir.Get(), settings, notice, project_folder, slot);
  if (outcome != TSlotOutcome::Taken) slot.Release();
  return outcome;
}
