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
  std::string Name;
  int Order = 0;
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
/// A CGI POST of the body in `body_file` to `program`, with `extra_env` added; kilnserv's compile
/// slots in `runtime_dir`, "" for the benchmark's own.
TProcessPlan CgiPost(const std::string& program, const std::string& body_file, size_t length,
                     const std::string& type, const std::vector<std::string>& extra_env = {},
                     const std::string& runtime_dir = "");

/// Runs the command once with its output thrown away; its seconds and exit status.
TProcessResult RunQuietly(TProcessPlan plan);
/// What the command writes to standard output and then standard error (for
/// checking a benchmark's setup before it is timed).
std::string OutputOf(const TProcessPlan& plan);
/// The command's peak memory in KiB, measured by GNU time.
long PeakMemoryKb(const TProcessPlan& plan);

/// The median of `values` (not empty).
double Median(std::vector<double> values);

/// What a row's ratio is held against: a bound it must not pass (AtMost),
/// stay under (Below) or reach (AtLeast); or none, for a row that is only
/// reported.
enum class TGoalKind { Reported, AtMost, Below, AtLeast };
struct TGoal {
  TGoalKind Kind = TGoalKind::Reported;
  double Bound = 0;
};
TGoal AtMost(double bound);
TGoal Below(double bound);
TGoal AtLeast(double bound);

/// A range of ratios, from `low` to `high`.
struct TRange {
  double Low = 0, High = 0;
};

/// What rounds of our program against its reference measured: the medians
/// of each, the ratio of each round (ours / reference, measured back to
/// back), and how many runs did not succeed.
struct TPairResult {
  double Ours = 0, Reference = 0;
  std::vector<double> Ratios;
  int Failures = 0;
  /// The median of the rounds' ratios.
  double ratio() const;
  /// The range that holds the median of the rounds' ratios with a
  /// confidence of about 95% (by the ranks of a binomial interval, so no
  /// shape of the noise is assumed): the noise of ratio().
  TRange noise() const;
  /// The 10th and the 90th percentile of the rounds' ratios.
  TRange spread() const;
  /// The same rounds the other way round (reference / ours), for rates.
  TPairResult Inverted() const;
};

/// Waits, at most `max_seconds`, until the machine's processors have been idle for nine tenths
/// of each of two seconds in a row: what the group before left running (servers that are
/// ending, their workers) is no part of the next group's rows.
void WaitForQuietMachine(double max_seconds);

/// Runs `round` (one measurement of ours and of the reference; `ours_first`
/// alternates, so that neither side always runs on a warmer machine) at
/// least `min_rounds` times, then on until the noise of the median ratio is
/// smaller than a tenth of its distance to `goal`, or `max_seconds` have
/// passed; a reported row stops at `min_rounds`.
TPairResult PairedRounds(const std::function<std::pair<double, double>(bool ours_first)>& round,
                         int min_rounds, TGoal goal, double max_seconds = 20);
/// Runs `ours` and `reference` one after the other, `ours` first when
/// `ours_first`; their results, ours first.
std::pair<double, double> InTurn(bool ours_first, const std::function<double()>& ours,
                                 const std::function<double()>& reference);
/// Times `ours` and `reference` back to back in rounds, after one warm-up
/// of each, as PairedRounds does.
TPairResult TimePair(const std::function<double()>& ours, const std::function<double()>& reference, int runs,
                     TGoal goal = {}, double max_seconds = 20);
/// A timing function that runs the command quietly; a run that ends with a
/// status other than 0 is counted as failed (see TimePair).
std::function<double()> Timed(const TProcessPlan& plan);
/// Whether `plan` ends with status 0 with `expected` in its output; when
/// not, `benchmark` is added as a failed row, not timed, and the run of the
/// benchmarks fails.
bool Succeeds(const TProcessPlan& plan, const std::string& expected, const std::string& benchmark);
/// Whether a row failed (see Succeeds and AddRow): the harness then ends with status 1.
bool AnyRowFailed();

/// Adds `count` projects p0, p1, ... to `site`'s source folder, each a copy
/// of the hello sample and a project of its own (directly in the source
/// folder, so that no compile waits for another's project); returns the
/// source folder.
std::string AddHelloProjects(const TPrivateSite& site, int count);

/// What a load of compiles did.
struct TCompileLoad {
  int Compiles = 0;  // started
  int Failed = 0;    // pages without the link line, or kiln failing
  double Seconds = 0;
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
/// Adds a row of one measurement to the report and prints it.
void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference, double ratio,
            const std::string& goal, bool holds);
/// Adds a row of rounds to the report and prints it, with its noise, its
/// spread and its count of rounds. It holds when the whole noise lies on the
/// goal's side, misses when the whole lies on the other side, and is
/// undecided otherwise; a row with a failed run fails.
void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference,
            const TPairResult& result, const std::string& goal, TGoal bound);
/// Writes the report of every row added to `path` (bench/results/latest.md).
void WriteReport(const std::string& path);
