// What every benchmark group shares: the folders of the run, timing a
// command against its reference, and the rows of the report. A group is one
// file that registers itself with one line:
//
//   const bool registered = RegisterBenchGroup({"relay", 3, RelayBenchmarks});
//
// and is listed in bench/CMakeLists.txt.
#pragma once

#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/site.h"

/// The build folder (kiln, kilnserv and the helper programs), the source
/// tree, and a scratch folder that the run removes at its end.
extern std::string bin_dir, source_dir, work_dir;

/// One group of benchmarks, run by `name` from the command line; groups run
/// in the order of `order` (the number of the group's first report row).
struct TBenchGroup {
  std::string name;
  int order = 0;
  void (*run)() = nullptr;
};

/// Adds a group to the harness; returns true, for a namespace-scope initializer.
bool RegisterBenchGroup(const TBenchGroup& group);
/// The registered groups, by order and then by name.
std::vector<TBenchGroup> BenchGroups();

/// The data file of the scaling series (plotted by bench/plot.gp): a full
/// run writes bench/results/scaling.dat, a partial one a scratch file; the
/// harness opens it before the first group.
std::ofstream& ScalingData();

/// A process plan that runs `argv` with exactly the environment `env`.
TProcessPlan Command(std::vector<std::string> argv, std::vector<std::string> env = {});
/// A CGI POST of the body in `body_file` to `program`, with `extra_env` added.
TProcessPlan CgiPost(const std::string& program, const std::string& body_file, size_t length,
                     const std::string& type, const std::vector<std::string>& extra_env = {});

/// Runs the command once with its output thrown away; its seconds and exit status.
TProcessResult RunQuietly(TProcessPlan plan);
/// What the command writes to standard output and then standard error (for
/// checking a benchmark's setup before it is timed).
std::string OutputOf(const TProcessPlan& plan);
/// The command's peak memory in KiB, measured by GNU time.
long PeakMemoryKb(const TProcessPlan& plan);

/// The median of `values` (not empty).
double Median(std::vector<double> values);

/// Medians of our program and of its reference.
struct TPairResult {
  double ours = 0, reference = 0;
  double ratio() const { return reference > 0 ? ours / reference : 0; }
};
/// Times `ours` and `reference` in turn, `runs` times each, after one warm-up.
TPairResult TimePair(const std::function<double()>& ours, const std::function<double()>& reference, int runs);
/// A timing function that runs the command quietly and warns when it fails.
std::function<double()> Timed(const TProcessPlan& plan);

/// Copies the samples into `site`'s source folder under `name`, with
/// `count` projects p0, p1, ... beside them, each a copy of hello/; returns
/// the copy's folder.
std::string AddHelloProjects(const TPrivateSite& site, const std::string& name, int count);

/// What a load of compiles did.
struct TCompileLoad {
  int compiles = 0;  // started
  int failed = 0;    // pages without the link line, or kiln failing
  double seconds = 0;
};
/// kiln compiles hello against `domain`, `clients` at a time, each in its
/// project `projects`/pN (see AddHelloProjects), one compile after another,
/// until `count` compiles have started or, when `seconds` is above 0, that
/// long has passed; calls `midway` once half of `count` are done.
TCompileLoad CompileMany(const std::string& domain, const std::string& projects, int clients, int count,
                         double seconds = 0, const std::function<void()>& midway = nullptr);

/// "12.3 ms" below 10 ms, "0.123 s" above.
std::string Seconds(double s);
/// `value` printed with `format`.
std::string Number(double value, const char* format = "%.2f");
/// Adds a row to the report and prints it.
void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference, double ratio,
            const std::string& goal, bool holds);
/// Writes the report of every row added to `path` (bench/results/latest.md).
void WriteReport(const std::string& path);
