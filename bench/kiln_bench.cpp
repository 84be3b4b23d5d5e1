// kiln's benchmarks: each one times our program and its reference in the
// same run, in turn, several times, and reports medians, the ratio
// ours/reference and peak memory. Writes bench/results/latest.md and the
// data of the scaling series (plotted by bench/plot.gp).
//
//   kiln_bench BIN_DIR SOURCE_DIR [GROUP...]
//
// BIN_DIR holds kiln, kilnserv and the benchmark's helper programs. The
// groups (one file each in bench/, see harness.h) pick what runs; all of
// them without any.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "bench/harness.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kiln_bench BIN_DIR SOURCE_DIR [GROUP...]\n";
    return 2;
  }
  bin_dir = argv[1];
  source_dir = argv[2];
  const std::vector<std::string> wanted(argv + 3, argv + argc);
  const std::vector<TBenchGroup> groups = BenchGroups();
  for (const std::string& name : wanted) {
    if (std::none_of(groups.begin(), groups.end(),
                     [&name](const TBenchGroup& g) { return g.Name == name; })) {
      std::cerr << "unknown benchmark group: " << name << "\n";
      return 2;
    }
  }
  char pattern[] = "/tmp/kiln_bench_XXXXXX";
  work_dir = mkdtemp(pattern);
  chmod(work_dir.c_str(), 0755);
  const std::string results = source_dir + "/bench/results";
  mkdir(results.c_str(), 0755);
  ScalingData().open(wanted.empty() ? results + "/scaling.dat" : work_dir + "/scaling.dat");
  for (const TBenchGroup& group : groups) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), group.Name) == wanted.end()) continue;
    WaitForQuietMachine(60);
    // Rows of large output leave the C library's heap grown (its threshold for returning large blocks
    // rises with each one freed), and each fork of this process copies the page tables of all of it:
    // every group starts from a bench process of the same size.
    malloc_trim(0);
    group.run();
  }
  ScalingData().close();
  // A partial run prints its rows but leaves the table of the last full run.
  if (wanted.empty()) WriteReport(results + "/latest.md");
  RemoveTree(work_dir);
  if (wanted.empty()) std::cout << "wrote " << results << "/latest.md" << std::endl;
  if (AnyRowFailed()) std::cerr << "a benchmark failed: its compile did not run (see above)\n";
  return AnyRowFailed() ? 1 : 0;
}
