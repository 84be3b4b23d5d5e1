/*
 * Checks the slot and project locks on real files, in a fresh folder for each test. A flock lock
 * belongs to one opening of a file, so two TakeSlot calls in one process shut each other out as
 * two processes would; only the test of a killed holder needs a child process. A call with a queue
 * time of zero shows at once what is free. Where a test must look during a wait, the waiting
 * request runs on its own thread, a sleep gives it time to begin, and releasing the holder lets it
 * go on.
 */
#include "server/compile/compile_slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// A request that takes its slot on a thread of its own, so that the test
// can look while it waits.
class TWaitingRequest {
 public:
  // The thread works on copies of the settings and the notice, but `project` is only a descriptor
  // number: the caller keeps it open until the request has ended.
  explicit TWaitingRequest(const TSlotSettings& settings, int project = -1, TSlotWaitNotice notice = {})
      : thread_([this, settings, project, notice] {
          outcome_ = TakeSlot(settings, slot_, notice, project);
          // Set after the outcome, so that a true Done means the outcome is already stored.
          done_ = true;
        }) {}
  // Destroying a thread that was not joined would end the program. The join can last the rest of
  // the queue time when the slot is still held.
  ~TWaitingRequest() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_; }
  /// Waits for the request's end: how its wait ended.
  TSlotOutcome Outcome() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }
  // To be used after Outcome, since until then the request's thread may be writing the slot.
  TCompileSlot& Slot() { return slot_; }

 private:
  TCompileSlot slot_;
  TSlotOutcome outcome_ = TSlotOutcome::Unavailable;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: it starts once the rest is made
};

class CompileSlotsTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into its argument, hence the array. "run" is left unmade, so
  // that TakeSlot has to make it.
  void SetUp() override {
    char pattern[] = "/tmp/kiln_slots_XXXXXX";
    base_ = mkdtemp(pattern);
    settings_.RuntimeDir = base_ + "/run";
  }
  // Runs after the test's own variables are gone, so no slot or waiting thread still uses the
  // folder.
  void TearDown() override { std::filesystem::remove_all(base_); }

  // With `queue_seconds` 0 the deadline is never armed, so the call does not wait, whatever the
  // queue length.
  TSlotSettings With(int jobs, int queue_seconds) const {
    TSlotSettings settings = settings_;
    settings.Jobs = jobs;
    settings.QueueSeconds = queue_seconds;
    settings.QueueLength = 64;  // more than any test makes wait
    return settings;
  }

  // A project folder of the test, opened as kilnserv opens one.
  TUniqueFd Project(const std::string& name) const {
    const std::string path = base_ + "/" + name;
    mkdir(path.c_str(), 0700);
    // O_PATH is enough: TakeSlot only asks this descriptor for its file system and inode, and
    // locks a file in the runtime folder instead.
    return TUniqueFd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  std::string base_;
  TSlotSettings settings_;
};

TEST_F(CompileSlotsTest, RuntimeFolderIsMadePrivate) {
  TCompileSlot slot;
  ASSERT_EQ(TakeSlot(With(1, 0), slot), TSlotOutcome::Taken);
  struct stat info;
  ASSERT_EQ(lstat(settings_.RuntimeDir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
}

// Without a limit and without a project, TakeSlot returns before it opens the runtime folder.
TEST_F(CompileSlotsTest, NoLimitTakesNoSlotAndMakesNoFolder) {
  TCompileSlot slot;
  EXPECT_EQ(TakeSlot(With(0, 0), slot), TSlotOutcome::Taken);
  EXPECT_FALSE(slot.Lock.Valid());
  EXPECT_FALSE(std::filesystem::exists(settings_.RuntimeDir));
}

TEST_F(CompileSlotsTest, OneCompileOfAProjectAtATime) {
  const TUniqueFd a = Project("a"), b = Project("b");
  const std::string link = base_ + "/to-a";
  ASSERT_EQ(symlink((base_ + "/a").c_str(), link.c_str()), 0);
  // Opened through the link, the descriptor still has the inode of "a", and so names the same turn
  // file.
  const TUniqueFd a_by_link(open(link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  TCompileSlot holder;
  ASSERT_EQ(TakeSlot(With(4, 0), holder, {}, a.Get()), TSlotOutcome::Taken);
  for (const int jobs : {4, 0}) {  // with and without a limit on compilers
    TCompileSlot other;
    EXPECT_EQ(TakeSlot(With(jobs, 0), other, {}, a.Get()), TSlotOutcome::ProjectBusy) << jobs;
    EXPECT_EQ(TakeSlot(With(jobs, 0), other, {}, a_by_link.Get()), TSlotOutcome::ProjectBusy) << jobs;
    EXPECT_FALSE(other.Lock.Valid());
    // `other` gives the turn of "b" back at the end of each pass; otherwise the second pass would
    // find it busy.
    EXPECT_EQ(TakeSlot(With(jobs, 0), other, {}, b.Get()), TSlotOutcome::Taken) << jobs;
  }
  holder.Release();
  TCompileSlot next;
  EXPECT_EQ(TakeSlot(With(4, 0), next, {}, a.Get()), TSlotOutcome::Taken);
}

// While a request waits for its project, the slots stay for other projects;
// it takes one once the project's compile has ended.
TEST_F(CompileSlotsTest, ProjectWaiterHoldsNoSlot) {
  const TUniqueFd a = Project("a"), b = Project("b");
  TCompileSlot holder;
  ASSERT_EQ(TakeSlot(With(2, 0), holder, {}, a.Get()), TSlotOutcome::Taken);
  std::atomic<bool> heard_project{false};
  TWaitingRequest waiter(With(2, 30), a.Get(), [&heard_project](TWaitKind kind, int) {
    if (kind == TWaitKind::Project) heard_project = true;
    return true;
  });
  // Longer than the notice period of 250 ms, so the notice has been called at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(waiter.Done()) << "a second compile of the project started";
  EXPECT_TRUE(heard_project);
  TCompileSlot other_project, busy;
  // Of the two slots the holder has one. This call gets the second, which it could not if the
  // waiter had taken it, and the next call finds none.
  EXPECT_EQ(TakeSlot(With(2, 0), other_project, {}, b.Get()), TSlotOutcome::Taken);
  EXPECT_EQ(TakeSlot(With(2, 0), busy), TSlotOutcome::Busy);
  holder.Release();
  EXPECT_EQ(waiter.Outcome(), TSlotOutcome::Taken);
  EXPECT_TRUE(waiter.Slot().Lock.Valid());
}

// The queue length bounds every waiting request, for a project or a slot;
// past the queue time a project's waiter is told the project is busy.
TEST_F(CompileSlotsTest, ProjectWaitersShareTheQueue) {
  const TUniqueFd a = Project("a");
  TCompileSlot holder;
  ASSERT_EQ(TakeSlot(With(1, 0), holder, {}, a.Get()), TSlotOutcome::Taken);
  TSlotSettings one_waiter = With(1, 30);
  one_waiter.QueueLength = 1;
  TWaitingRequest waiter(one_waiter, a.Get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TCompileSlot late;
  // The waiter for the project holds "place-0", the only place, so neither late request may wait,
  // although each has 30 seconds.
  EXPECT_EQ(TakeSlot(one_waiter, late, {}, a.Get()), TSlotOutcome::ProjectBusy);
  EXPECT_EQ(TakeSlot(one_waiter, late), TSlotOutcome::Busy);
  EXPECT_FALSE(waiter.Done());
  holder.Release();
  EXPECT_EQ(waiter.Outcome(), TSlotOutcome::Taken);
  waiter.Slot().Release();
  ASSERT_EQ(TakeSlot(With(1, 0), holder, {}, a.Get()), TSlotOutcome::Taken);
  // Here places are free, so this request does wait, and is refused when its one second is over.
  EXPECT_EQ(TakeSlot(With(1, 1), late, {}, a.Get()), TSlotOutcome::ProjectBusy);
}

TEST_F(CompileSlotsTest, FolderThatOthersCouldChangeIsRefused) {
  const std::string good = base_ + "/good";
  mkdir(good.c_str(), 0700);
  // Each case makes the runtime folder at `dir` (or not) and returns its path.
  using Make = std::function<std::string(const std::string& dir)>;
  // The modes are set with chmod because the umask can take the write bits away from what mkdir is
  // given.
  const std::pair<std::string, Make> cases[] = {
      {"writable by all",
       [](const std::string& dir) { return mkdir(dir.c_str(), 0700), chmod(dir.c_str(), 0777), dir; }},
      {"writable by the group",
       [](const std::string& dir) { return mkdir(dir.c_str(), 0700), chmod(dir.c_str(), 0770), dir; }},
      {"a link to a good folder",
       [&good](const std::string& dir) { return symlink(good.c_str(), dir.c_str()), dir; }},
      {"a file",
       [](const std::string& dir) { return close(open(dir.c_str(), O_CREAT | O_WRONLY, 0600)), dir; }},
      {"inside a missing folder", [](const std::string& dir) { return dir + "/missing/run"; }},
      {"owned by another user",
       [](const std::string& dir) {
         return mkdir(dir.c_str(), 0700), chown(dir.c_str(), 65534, 65534), dir;
       }},
  };
  int number = 0;
  for (const auto& [what, make] : cases) {
    // Giving a folder to another user takes root's rights, so other users skip this case.
    if (what == "owned by another user" && geteuid() != 0) continue;
    TSlotSettings settings = With(1, 0);
    settings.RuntimeDir = make(base_ + "/case" + std::to_string(number++));
    TCompileSlot slot;
    EXPECT_EQ(TakeSlot(settings, slot), TSlotOutcome::Unavailable) << what;
    EXPECT_FALSE(std::filesystem::exists(settings.RuntimeDir + "/slot-0")) << what;
  }
  EXPECT_FALSE(std::filesystem::exists(good + "/slot-0"));
}

TEST_F(CompileSlotsTest, SlotsAreTakenUntilGivenBack) {
  TCompileSlot first, second, third;
  EXPECT_EQ(TakeSlot(With(2, 0), first), TSlotOutcome::Taken);
  EXPECT_EQ(TakeSlot(With(2, 0), second), TSlotOutcome::Taken);
  EXPECT_EQ(TakeSlot(With(2, 0), third), TSlotOutcome::Busy);
  EXPECT_FALSE(third.Lock.Valid());
  first.Release();
  EXPECT_EQ(TakeSlot(With(2, 0), third), TSlotOutcome::Taken);
  { const TCompileSlot gone = std::move(second); }
  // `first` had "slot-0", which `third` now holds. `gone` took over "slot-1" and gave it back in
  // its destructor, so that one is free.
  EXPECT_EQ(TakeSlot(With(2, 0), first), TSlotOutcome::Taken);
}

TEST_F(CompileSlotsTest, WaiterGetsTheSlotGivenBack) {
  TCompileSlot holder;
  ASSERT_EQ(TakeSlot(With(1, 0), holder), TSlotOutcome::Taken);
  TWaitingRequest waiter(With(1, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(waiter.Done()) << "the waiter took a slot that was held";
  // Release unlocks "slot-0" and then closes its descriptor opened for writing; that closing wakes
  // the waiter through inotify.
  holder.Release();
  EXPECT_EQ(waiter.Outcome(), TSlotOutcome::Taken);
}

TEST_F(CompileSlotsTest, ARequestPastTheQueueLengthIsBusyAtOnce) {
  TCompileSlot holder;
  ASSERT_EQ(TakeSlot(With(1, 0), holder), TSlotOutcome::Taken);
  TSlotSettings one_waiter = With(1, 30);
  one_waiter.QueueLength = 1;
  TWaitingRequest waiter(one_waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The second waiter finds the one place taken: busy, while the first still waits.
  TCompileSlot late;
  // A request without a place still looks once for a free slot, so it is busy only because the
  // holder has the single one.
  EXPECT_EQ(TakeSlot(one_waiter, late), TSlotOutcome::Busy);
  EXPECT_FALSE(waiter.Done());
  holder.Release();
  EXPECT_EQ(waiter.Outcome(), TSlotOutcome::Taken);
}

TEST_F(CompileSlotsTest, WaiterGivesUpAfterTheQueueTime) {
  TCompileSlot holder, waiter;
  ASSERT_EQ(TakeSlot(With(1, 0), holder), TSlotOutcome::Taken);
  // The wait ends by its deadline, after a last look at the slot.
  EXPECT_EQ(TakeSlot(With(1, 1), waiter), TSlotOutcome::Busy);
  EXPECT_FALSE(waiter.Lock.Valid());
}

// A child process takes the slot and its project's turn and is killed
// with SIGKILL, once before any request waits and once while one does.
TEST_F(CompileSlotsTest, KilledHolderGivesItsSlotAndProjectBack) {
  const TUniqueFd project = Project("project");
  for (const bool waiting : {false, true}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      TCompileSlot slot;
      if (TakeSlot(With(1, 0), slot, {}, project.Get()) == TSlotOutcome::Taken) write(ready[1], "x", 1);
      // The child keeps its locks until it is killed, and runs no destructor that would give them
      // back in the ordinary way.
      pause();
      _exit(0);
    }
    // With the parent's writing end closed, a child that dies early ends the read below with 0
    // bytes instead of leaving it blocked.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    TCompileSlot slot;
    EXPECT_EQ(TakeSlot(With(1, 0), slot), TSlotOutcome::Busy);
    // Four slots are allowed here, so the refusal can only come from the project's turn.
    EXPECT_EQ(TakeSlot(With(4, 0), slot, {}, project.Get()), TSlotOutcome::ProjectBusy);
    if (waiting) {
      std::thread killer([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(child, SIGKILL);
      });
      EXPECT_EQ(TakeSlot(With(1, 30), slot, {}, project.Get()), TSlotOutcome::Taken);
      killer.join();
      waitpid(child, nullptr, 0);
    } else {
      kill(child, SIGKILL);
      // The next call does not wait, so the child must have ended completely, its locks with it,
      // before the call looks.
      waitpid(child, nullptr, 0);
      EXPECT_EQ(TakeSlot(With(1, 0), slot, {}, project.Get()), TSlotOutcome::Taken);
    }
  }
}

TEST_F(CompileSlotsTest, ManyWaitersNeverHoldMoreThanTheSlots) {
  constexpr int kJobs = 3, kRequests = 24;
  std::atomic<int> holding{0}, most{0}, taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&] {
      TCompileSlot slot;
      if (TakeSlot(With(kJobs, 60), slot) != TSlotOutcome::Taken) return;
      ++taken;
      // Counted up after the slot is taken and down before it goes back, so the count never
      // exceeds the slots really held.
      const int now = ++holding;
      // Raises `most` to `now` unless it is there already. A failed exchange reloads `seen`: with
      // `now` 3, if another thread changes 1 to 2 first, the loop tries again from 2.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      --holding;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The queue has 64 places for 24 requests, and 8 rounds of 40 ms are far below 60 seconds, so
  // none may be refused.
  EXPECT_EQ(taken, kRequests);
  EXPECT_LE(most, kJobs);
  // A peak of 1 would mean that the compiles ran one after another despite three slots.
  EXPECT_GE(most, 2);
}

}  // namespace
