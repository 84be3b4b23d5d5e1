// Compile slots as a real web site uses them: kilnserv behind Apache and
// lighttpd, with a fake compiler that records when it ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/clients.h"
#include "tests/support/proc_scan.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// The fake compiler: "fpc RECORD LENGTH" writes RECORD.start (the time, its
// own pid and its parent's, which is kilnserv) and, when done, RECORD.End.
// LENGTH is a number of seconds to take, or a file whose appearance ends
// it (30 s at most).
const std::string kRecordingCompiler = R"(#!/bin/sh
echo "$(date +%s.%N) $$ $PPID" >"$1.start"
case "$2" in
  /*) i=0; while [ ! -e "$2" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done ;;
  *) sleep "$2" ;;
esac
date +%s.%N >"$1.end"
echo "compiled $1"
)";

// The zeros stay where a file is missing, so End == 0 means that the compiler has not finished.
struct TRecord {
  double Start = 0, End = 0;
  pid_t Pid = 0, Parent = 0;  // the compiler's and its kilnserv's
};

// The parameter is the web server's name. A test calls StartSite itself, before any other helper,
// because the slot and queue settings differ from test to test and the paths are empty until then.
class CompileSlotsSiteTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A failed ASSERT leaves only this function, so the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void StartSite(const std::vector<std::string>& settings) {
    tools_ = MakeTempDir();
    // The compiler and the log lie in this folder, and the web server's user must be able to pass
    // through it to reach them.
    chmod(tools_.c_str(), 0755);
    WriteFile(tools_ + "/fpc", kRecordingCompiler, 0755);
    mkdir((tools_ + "/log").c_str(), 0755);
    GiveToWebServerUser(tools_ + "/log");
    // The point here is the slots.
    std::vector<std::string> all = {"KILNSERV_SANDBOX=off", "KILNSERV_LOG=" + Log()};
    all.insert(all.end(), settings.begin(), settings.end());
    site_ = std::make_unique<TPrivateSite>(GetParam(), tools_ + "/fpc", all);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    jobs_ = site_->AddFolder("jobs");
  }
  void TearDown() override {
    // The site goes first, as its compiler and its log are in tools_.
    site_.reset();
    RemoveTree(tools_);
  }

  // Nothing creates a file of this name; only .start and .end appear beside it. That is why these
  // jobs can run at the same time although they share one folder, unlike those of ProjectJob.
  std::string Job(int number) const { return jobs_ + "/job" + std::to_string(number); }
  // Job `number` of the project folder `project`, whose file is there, so
  // that its compiles take turns.
  std::string ProjectJob(const std::string& project, int number) const {
    const std::string job = project + "/job" + std::to_string(number);
    WriteFile(job, "program job;\nend.\n");
    return job;
  }
  // Must be an absolute path: the fake compiler tells a file to wait for from a number of seconds
  // by the leading slash.
  std::string Gate() const { return jobs_ + "/gate"; }
  std::string Log() const { return tools_ + "/log/compile.log"; }
  void OpenGate() const { WriteFile(Gate(), ""); }

  // Posts the request for `job` taking `length` with curl: the head
  // on standard error, the page on standard output.
  TProcessResult Post(const std::string& job, const std::string& length) const {
    TProcessPlan plan;
    // curl joins the data pieces with "&", so the body reads
    // param0=...&param1=...&compilepath=fpc&cmd=compile. Only the values of the two parameters are
    // encoded.
    plan.Argv = {"/usr/bin/curl",
                 "-s",
                 "-D",
                 "/dev/stderr",
                 "--data-urlencode",
                 "param0=" + job,
                 "--data-urlencode",
                 "param1=" + length,
                 "--data-raw",
                 "compilepath=fpc&cmd=compile",
                 site_->url()};
    // Leaves room for queueing: a compiler waiting for the gate gives up after about 30 s, and 64
    // jobs of 0.3 s in four slots need 16 rounds, about 5 s.
    plan.TimeoutSeconds = 120;
    return RunProcess(plan);
  }

  // Waits (10 s at most) until `job` has started.
  bool WaitUntilStarted(const std::string& job) const {
    for (int i = 0; i < 500; ++i) {
      // Looks at the content, not at whether the file exists: the shell creates the file before
      // echo fills it, and a caller may read the pids right after this.
      if (!ReadFile(job + ".start").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Reads in the order the fake compiler writes: "1000.25 812 811" gives Start 1000.25, Pid 812
  // and Parent 811. A job that has not ended keeps End at 0.
  TRecord RecordOf(const std::string& job) const {
    TRecord record;
    std::ifstream(job + ".start") >> record.Start >> record.Pid >> record.Parent;
    std::ifstream(job + ".end") >> record.End;
    return record;
  }
  // True from the moment the compiler starts, also when it is killed before its end.
  bool Ran(const std::string& job) const {
    struct stat info;
    return stat((job + ".start").c_str(), &info) == 0;
  }

  std::unique_ptr<TPrivateSite> site_;
  std::string tools_, jobs_;
};

// The most compilers that ran at one moment, from their start and end times.
int MostAtOnce(const std::vector<TRecord>& records) {
  // Each start counts +1 and each end -1, taken in order of time. Runs of 1 to 3, 2 to 5 and 3 to
  // 4 give the running counts 1, 2, 1, 2, 1, 0, so the result is 2. A record without an end would
  // put its -1 before all the starts and make the result too small.
  std::vector<std::pair<double, int>> changes;
  for (const TRecord& record : records) {
    changes.emplace_back(record.Start, 1);
    changes.emplace_back(record.End, -1);
  }
  std::sort(changes.begin(), changes.end());  // at equal times an end (-1) comes first
  int running = 0, most = 0;
  for (const auto& change : changes) most = std::max(most, running += change.second);
  return most;
}

TEST_P(CompileSlotsSiteTest, SixtyFourRequestsAtOnceRunFourAtATime) {
  // Four requests run and up to 60 wait, so a queue of 64 refuses none of them.
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=4", "KILNSERV_QUEUE_LENGTH=64"}));
  constexpr int kRequests = 64;
  std::vector<TProcessResult> results(kRequests);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that already has its full size, so no lock
  // is needed. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < kRequests; ++i) threads.emplace_back([&, i] { results[i] = Post(Job(i), "0.3"); });
  for (std::thread& thread : threads) thread.join();
  std::vector<TRecord> records;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(results[i].Out, "compiled " + Job(i) + "\r\n") << results[i].Err;
    EXPECT_NE(results[i].Err.find(" 200 OK\r\n"), std::string::npos) << results[i].Err;
    records.push_back(RecordOf(Job(i)));
    EXPECT_GT(records.back().End, 0) << "job " << i << " did not end";
  }
  // Exactly four: fewer would mean that slots stayed empty while requests waited, more that the
  // limit was passed.
  EXPECT_EQ(MostAtOnce(records), 4);
}

TEST_P(CompileSlotsSiteTest, RequestsPastTheSlotsGetBusyAndNothingRuns) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=2", "KILNSERV_QUEUE_TIME=1"}));
  // Two compilers hold both slots until the test opens the gate.
  std::vector<TProcessResult> holders(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { holders[i] = Post(Job(i), Gate()); });
  // Both slots must be taken before the late requests go out, or one of those could get a slot and
  // run.
  ASSERT_TRUE(WaitUntilStarted(Job(0)) && WaitUntilStarted(Job(1)));

  std::vector<TProcessResult> late(3);
  std::vector<std::thread> late_threads;
  for (int i = 0; i < 3; ++i) late_threads.emplace_back([&, i] { late[i] = Post(Job(10 + i), "0"); });
  const std::vector<std::string> kiln_args = {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", Job(13),
                                              "0"};
  // Sends the job twice: with kClassicRequest the refusal arrives as status 503, without it as a
  // line of a 200 answer. kiln exits with 4 both times.
  const TProcessResult kiln =
      RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux), kiln_args, 60, {kClassicRequest});
  // A streamed answer has begun before the wait is over: its busy line says when to come back, as a 503 does.
  const TProcessResult streamed =
      RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux), kiln_args, 60);
  // The late requests are all answered before the gate opens, so none of them can find a free
  // slot.
  for (std::thread& thread : late_threads) thread.join();
  OpenGate();
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(late[i].Out, "Server busy: 2 compilers running\r\n");
    EXPECT_NE(late[i].Err.find(" 503 Service Unavailable\r\n"), std::string::npos) << late[i].Err;
    // The number of seconds is the KILNSERV_QUEUE_TIME set above.
    EXPECT_NE(late[i].Err.find("Retry-After: 1\r\n"), std::string::npos) << late[i].Err;
  }
  EXPECT_EQ(kiln.ExitStatus, 4) << kiln.Out;
  EXPECT_NE(kiln.Out.find("Response code: 503\nResponse message: 503 Service Unavailable\n"),
            std::string::npos)
      << kiln.Out;
  EXPECT_EQ(streamed.ExitStatus, 4) << streamed.Out;
  EXPECT_NE(streamed.Out.find("Response code: 200\nResponse message: 200 OK\nServer busy: 2 compilers "
                              "running\nRetry after 1 seconds\n"),
            std::string::npos)
      << streamed.Out;
  // Jobs 10 to 12 came from curl, 13 from both runs of kiln.
  for (int i = 10; i < 14; ++i) EXPECT_FALSE(Ran(Job(i))) << "job " << i << " ran";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(holders[i].Out, "compiled " + Job(i) + "\r\n");
}

TEST_P(CompileSlotsSiteTest, ARequestPastTheQueueLengthIsAnsweredAtOnceAndStaticPagesStillAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=1", "KILNSERV_QUEUE_LENGTH=1"}));
  WriteFile(site_->folder() + "/htdocs/index.html", "static page\n");
  TProcessResult holder, waiter;
  std::thread first([&] { holder = Post(Job(0), Gate()); });
  ASSERT_TRUE(WaitUntilStarted(Job(0)));
  std::thread second([&] { waiter = Post(Job(1), "0"); });
  // The held lock shows that the second request is waiting, so the next one is past the queue
  // length. The result is asserted only after the joins, because destroying a std::thread that is
  // not joined ends the whole test program.
  const bool queued = WaitUntil([&] { return FileLockHeld(site_->folder() + "/run/kilnserv/queue"); });
  // The queue time is a minute: this answer comes while the holder and the waiter are still in.
  const TProcessResult late = Post(Job(2), "0");
  TProcessPlan page;
  page.Argv = {"/usr/bin/curl", "-s", "--max-time", "10",
               "http://127.0.0.1:" + std::to_string(site_->port()) + "/index.html"};
  const TProcessResult static_page = RunProcess(page);
  // Must be read before the gate opens, since job 1 runs right after that.
  const bool first_waits = !Ran(Job(1));
  OpenGate();
  first.join();
  second.join();
  ASSERT_TRUE(queued);
  EXPECT_NE(late.Err.find(" 503 Service Unavailable\r\n"), std::string::npos) << late.Err;
  EXPECT_EQ(late.Out, "Server busy: 1 compilers running\r\n");
  EXPECT_FALSE(Ran(Job(2)));
  EXPECT_EQ(static_page.Out, "static page\n");
  EXPECT_TRUE(first_waits);
  EXPECT_EQ(holder.Out, "compiled " + Job(0) + "\r\n");
  EXPECT_EQ(waiter.Out, "compiled " + Job(1) + "\r\n");
}

TEST_P(CompileSlotsSiteTest, KilnservKilledWhileHoldingTheSlotGivesItBack) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=1", "KILNSERV_QUEUE_TIME=1"}));
  TProcessResult holder;
  std::thread thread([&] { holder = Post(Job(0), Gate()); });
  ASSERT_TRUE(WaitUntilStarted(Job(0)));
  const TRecord held = RecordOf(Job(0));
  // Makes sure that the signal below hits kilnserv and not a shell or the web server. The kernel
  // ends the name in comm with a newline.
  ASSERT_EQ(ReadFile("/proc/" + std::to_string(held.Parent) + "/comm"), "kilnserv\n");
  // SIGKILL cannot be caught, so kilnserv gets no chance to clean up: the slot has to come free
  // through the end of the process alone.
  ASSERT_EQ(kill(held.Parent, SIGKILL), 0);
  // With the slot still taken this would be busy after the queue time.
  const TProcessResult next = Post(Job(1), "0");
  EXPECT_EQ(next.Out, "compiled " + Job(1) + "\r\n") << next.Err;
  thread.join();
  OpenGate();  // the killed kilnserv's compiler runs on until then
}

TEST_P(CompileSlotsSiteTest, CompilesOfOneProjectTakeTurnsAndProjectsRunSideBySide) {
  // Eight requests for four slots and a queue of 16: none is refused, and slots are never what
  // holds a compile back here.
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=4", "KILNSERV_QUEUE_LENGTH=16"}));
  const std::string projects[] = {site_->AddFolder("p"), site_->AddFolder("q")};
  constexpr int kPerProject = 4;
  std::vector<std::string> jobs;
  for (const std::string& project : projects) {
    for (int i = 0; i < kPerProject; ++i) jobs.push_back(ProjectJob(project, i));
  }
  std::vector<TProcessResult> results(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i)
    threads.emplace_back([&, i] { results[i] = Post(jobs[i], "0.4"); });
  for (std::thread& thread : threads) thread.join();
  std::vector<TRecord> all, by_project[2];
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(results[i].Out, "compiled " + jobs[i] + "\r\n") << results[i].Err;
    // The jobs lie in the order p0 to p3, q0 to q3, so the index divided by 4 gives the project: 5
    // / 4 is 1, which is q.
    by_project[i / kPerProject].push_back(RecordOf(jobs[i]));
    all.push_back(by_project[i / kPerProject].back());
  }
  EXPECT_EQ(MostAtOnce(by_project[0]), 1);
  EXPECT_EQ(MostAtOnce(by_project[1]), 1);
  // Two projects with one compile each at a time make two, although four slots are free.
  EXPECT_EQ(MostAtOnce(all), 2);
}

TEST_P(CompileSlotsSiteTest, ABusyProjectIsAnsweredAsABusyServerIs) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=4", "KILNSERV_QUEUE_TIME=2", "KILNSERV_QUEUE_LENGTH=1"}));
  const std::string project = site_->AddFolder("p");
  TProcessResult holder, waiter;
  std::thread first([&] { holder = Post(ProjectJob(project, 0), Gate()); });
  ASSERT_TRUE(WaitUntilStarted(project + "/job0"));
  std::thread second([&] { waiter = Post(ProjectJob(project, 1), "0"); });
  // The waiter holds the queue's only place from here on. Without this wait the next request could
  // take the place itself.
  const bool queued = WaitUntil([&] { return FileLockHeld(site_->folder() + "/run/kilnserv/place-0"); });
  // The one place of the queue is taken: this answer comes at once, while the holder runs.
  const TProcessResult late = Post(ProjectJob(project, 2), "0");
  // The waiter has to give its place back first, or the streamed request would be refused at once
  // and never print the waiting line expected below.
  second.join();  // past the queue time
  const TProcessResult streamed =
      RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux),
                {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", ProjectJob(project, 3), "0"}, 60);
  // Read while the gate is still shut: neither the waiter nor the streamed request may have
  // started a compiler.
  const bool held_throughout = !Ran(project + "/job1") && !Ran(project + "/job3");
  OpenGate();
  first.join();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(held_throughout);
  const std::string busy = "Project busy: another compile of it is running";
  // One was refused because the queue was full, the other because its time ran out; both get the
  // same answer.
  for (const TProcessResult& refused : {late, waiter}) {
    EXPECT_EQ(refused.Out, busy + "\r\n");
    EXPECT_NE(refused.Err.find(" 503 Service Unavailable\r\n"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find("Retry-After: 2\r\n"), std::string::npos) << refused.Err;
  }
  EXPECT_EQ(streamed.ExitStatus, 4) << streamed.Out;
  EXPECT_NE(streamed.Out.find("Response message: 200 OK\n" + busy + "\nRetry after 2 seconds\n"),
            std::string::npos)
      << streamed.Out;
  EXPECT_EQ(streamed.Err, "Waiting for another compile of this project\n");
  EXPECT_EQ(holder.Out, "compiled " + project + "/job0\r\n");
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("outcome=project_busy"), std::string::npos) << log;
}

TEST_P(CompileSlotsSiteTest, ACancelledCompileLetsTheNextOfItsProjectStart) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=4", "KILNSERV_QUEUE_LENGTH=4"}));
  const std::string project = site_->AddFolder("p");
  const std::string cancelled = ProjectJob(project, 0), next = ProjectJob(project, 1);
  // The fake compiler ignores this extra argument. It only makes the processes of this request
  // findable, and the pid keeps it apart from other test runs.
  const std::string marker = "cancelled-" + std::to_string(getpid());
  TProcessPlan plan =
      ClientPlan(TClientKind::Linux, ClientBinary(TClientKind::Linux),
                 {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", cancelled, Gate(), marker});
  TProcessResult kiln, waiter;
  std::thread client([&] { kiln = RunProcess(plan); });
  ASSERT_TRUE(WaitUntilStarted(cancelled));
  std::thread second([&] { waiter = Post(next, "0"); });
  const bool queued = WaitUntil([&] { return FileLockHeld(site_->folder() + "/run/kilnserv/place-0"); });
  const bool next_waits = !Ran(next);
  const double interrupted_at = WallClockSeconds();
  const pid_t compiler = RecordOf(cancelled).Pid;
  for (const pid_t pid : PidsWithArgument(marker)) {
    // The marker is passed on to the compiler too, so the search can find it as well. It is
    // spared, so that its end shows the cancel went from kiln through the server to the compiler.
    if (pid != compiler) kill(pid, SIGINT);  // Ctrl+C in kiln's console
  }
  client.join();
  // Joined before the gate opens: the waiter can finish only because the cancel freed the project.
  second.join();
  OpenGate();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(next_waits);
  EXPECT_EQ(kiln.Signal, SIGINT) << kiln.Out;
  EXPECT_EQ(waiter.Out, "compiled " + next + "\r\n") << waiter.Err;
  EXPECT_FALSE(Exists(cancelled + ".end")) << "the cancelled compiler ran on";
  // Both are wall-clock times of the same machine, one from date in the fake compiler, one from
  // this process, so they can be subtracted.
  EXPECT_LT(RecordOf(next).Start - interrupted_at, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Sites, CompileSlotsSiteTest, ::testing::Values("apache", "lighttpd"), TParamName());

}  // namespace
