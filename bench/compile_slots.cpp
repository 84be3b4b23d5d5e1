// Benchmark 8: compile slots under load. 400 real compiles, 32 at a time,
// through Apache with the default slots, against the same with no limit:
// the time they take, and the peak memory of all compilers together.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

constexpr int kCompiles = 400, kParallel = 32, kRounds = 3;

// Runs fpc and adds a line to "runs" beside the source: when it started,
// when it ended, and the peak memory (KiB) of its largest process.
const std::string kMeasuredCompiler = R"sh(#!/bin/sh
dir=$(dirname "$1")
start=$(date +%s.%N)
/usr/bin/time -f %M -o "$dir/peak" /usr/bin/fpc "$@"
status=$?
echo "$start $(date +%s.%N) $(cat "$dir/peak")" >>"$dir/runs"
exit $status
)sh";

struct TRound {
  double Seconds = 0;
  double PeakKb = 0;  // the most memory the compilers running at one moment had together
  int Failed = 0;
};

// The most that the compiles recorded in `folders` had together at one moment.
double PeakTogether(const std::vector<std::string>& folders) {
  std::vector<std::pair<double, double>> changes;
  for (const std::string& folder : folders) {
    std::istringstream runs(ReadFile(folder + "/runs"));
    for (double start, end, kb; runs >> start >> end >> kb;) {
      changes.emplace_back(start, kb);
      changes.emplace_back(end, -kb);  // at equal times the end comes first
    }
  }
  std::sort(changes.begin(), changes.end());
  double running = 0, peak = 0;
  for (const auto& change : changes) peak = std::max(peak, running += change.second);
  return peak;
}

// kCompiles compiles of the sample, kParallel at a time: each worker
// compiles in its own folder, one compile after another.
TRound CompileMany(const TPrivateSite& site, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    unlink((folder + "/runs").c_str());  // the compiler's user makes it
  std::atomic<int> next{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (const std::string& folder : folders) {
    workers.emplace_back([&, folder] {
      while (next++ < kCompiles) {
        const TProcessResult page = RunProcess(Command(
            {"/usr/bin/curl", "-s", "--data-urlencode", "param0=" + folder + "/hello.pas", "--data-urlencode",
             "param1=-FE" + folder, "--data-raw", "compilepath=fpc&cmd=compile", site.url()}));
        if (page.Out.find("Linking " + folder + "/hello") == std::string::npos) ++failed;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  TRound round;
  round.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round.PeakKb = PeakTogether(folders);
  round.Failed = failed;
  return round;
}

// A project folder for each worker: a copy of the samples' hello/.
std::vector<std::string> WorkerFolders(const TPrivateSite& site) {
  std::vector<std::string> folders;
  for (int worker = 0; worker < kParallel; ++worker) {
    folders.push_back(site.AddExamples("worker" + std::to_string(worker)) + "/hello");
  }
  return folders;
}

void CompileSlotsBenchmark() {
  const std::string compiler = work_dir + "/measured-fpc";
  WriteFile(compiler, kMeasuredCompiler, 0755);
  // Every request waits for its slot, however few the processors.
  const TPrivateSite limited("apache", compiler, {"KILNSERV_QUEUE_LENGTH=" + std::to_string(kParallel)});
  const TPrivateSite unlimited("apache", compiler, {"KILNSERV_JOBS=0"});
  if (!limited.ok() || !unlimited.ok()) {
    std::cerr << "an Apache site did not start; skipping the compile slot benchmark\n"
              << limited.start_log() << unlimited.start_log();
    return;
  }
  const std::vector<std::string> limited_folders = WorkerFolders(limited);
  const std::vector<std::string> unlimited_folders = WorkerFolders(unlimited);
  // Apache starts its workers on demand: one round each before anything counts.
  CompileMany(limited, limited_folders);
  CompileMany(unlimited, unlimited_folders);
  std::vector<double> seconds[2], peaks[2];
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const bool with_slots : {true, false}) {
      const TRound result =
          with_slots ? CompileMany(limited, limited_folders) : CompileMany(unlimited, unlimited_folders);
      seconds[with_slots].push_back(result.Seconds);
      peaks[with_slots].push_back(result.PeakKb);
      failed += result.Failed;
    }
  }
  if (failed > 0) std::cerr << "compile slot benchmark: " << failed << " compiles failed\n";
  const long slots = sysconf(_SC_NPROCESSORS_ONLN) + 2;
  const double time_ratio = Median(seconds[1]) / Median(seconds[0]);
  AddRow("8. compile slots, 400 fpc compiles 32 at a time through Apache: " + std::to_string(slots) +
             " slots (the default) vs no limit, time",
         Seconds(Median(seconds[1])), Seconds(Median(seconds[0])), time_ratio,
         "no failed compile, throughput within 1.1x", time_ratio <= 1.1 && failed == 0);
  const double memory_ratio = Median(peaks[1]) / Median(peaks[0]);
  AddRow("8. compile slots, the same: peak memory of all compilers together",
         Number(Median(peaks[1]) / 1024, "%.0f MiB"), Number(Median(peaks[0]) / 1024, "%.0f MiB"),
         memory_ratio, "lower (< 1x)", memory_ratio < 1.0);
}

const bool registered = RegisterBenchGroup({"compile-slots", 8, CompileSlotsBenchmark});

}  // namespace
