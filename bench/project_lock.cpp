// Benchmark 14: what a project's turn costs a compile. Every compile takes
// its project's lock, so there is no site without it to time against: the
// lock's own work (the runtime folder opened, the project's file opened and
// locked, the lock given back) is timed alone, many times over, and added
// to a compile of the hello sample through Apache, timed in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "bench/harness.h"
#include "server/compile/compile_slots.h"
#include "tests/support/site.h"

namespace {

constexpr int kTurns = 2000, kCompiles = 31;

// The seconds that one turn of a project takes, taken and given back.
double OneTurn(const std::string& runtime_dir, int project) {
  TSlotSettings settings;
  settings.RuntimeDir = runtime_dir;
  settings.Jobs = 0;  // the project's turn alone
  int taken = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kTurns; ++i) {
    TCompileSlot slot;
    taken += TakeSlot(settings, slot, {}, project) == TSlotOutcome::Taken;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (taken != kTurns) std::cerr << "project lock benchmark: " << kTurns - taken << " turns not taken\n";
  return seconds / kTurns;
}

void ProjectLockBenchmark() {
  const TPrivateSite site("apache");
  if (!site.ok()) {
    std::cerr << "an Apache site did not start; skipping the project lock benchmark\n" << site.start_log();
    return;
  }
  const std::string hello = site.AddExamples("examples") + "/hello";
  const TProcessPlan compile = Command(
      {"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-urlencode", "param0=" + hello + "/hello.pas",
       "--data-urlencode", "param1=-FE" + hello, "--data-raw", "compilepath=fpc&cmd=compile", site.url()});
  const std::function<double()> timed = Timed(compile);
  timed();  // Apache starts its workers on demand
  std::vector<double> compiles;
  for (int i = 0; i < kCompiles; ++i) compiles.push_back(timed());
  const double reference = Median(compiles);

  const std::string runtime_dir = work_dir + "/project-lock-run";
  const int project = open(hello.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const double turn = OneTurn(runtime_dir, project);
  close(project);
  std::cout << "project lock: one turn's own work takes " << turn * 1e6 << " us" << std::endl;
  const double ratio = (reference + turn) / reference;
  AddRow(
      "14. project lock: one turn's own work (open, lock, give back), added to a compile of the hello sample",
      Seconds(reference + turn), Seconds(reference), ratio, "within 1.02x", ratio <= 1.02);
}

const bool registered = RegisterBenchGroup({"project-lock", 14, ProjectLockBenchmark});

}  // namespace
