/*
 * Runs and times processes for the benchmark groups, judges the results against goals and collects
 * them as rows of a Markdown report. Groups register themselves during static initialization and
 * are later handed out in order. A typical group builds process plans, wraps them with Timed(),
 * has TimePair() run them in alternating rounds, and passes the result to AddRow(), which derives
 * the verdict from the noise of the ratios. The rows, the count of failed runs and the failure
 * flag are state of the whole process without a lock, so timing and adding rows belong on one
 * thread; only CompileMany() starts threads, and it keeps its own atomic counts.
 */
#include "bench/harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

// Paths of programs, samples and scratch files are built from these, so they must be set before a
// group runs. Registering a group does not need them.
std::string bin_dir, source_dir, work_dir;

namespace {

// AddRow() and Succeeds() fill this by position, so the order of the fields must match their
// lists.
struct TRow {
  std::string Benchmark, Ours, Reference, Ratio, Noise, Spread, Rounds, Goal, Verdict;
};

std::vector<TRow> rows;
// Only ever grows: PairedRounds() takes the difference before and after its rounds to get the
// failures of one comparison.
int failed_runs = 0;  // of Timed, so far
// Set when a compile did not run or a timed run failed; a goal that is merely missed leaves it
// alone.
bool any_row_failed = false;

// A static inside a function exists from its first use. The groups register from initializers in
// other source files, whose order is not fixed, so a plain global vector might not be constructed
// yet.
std::vector<TBenchGroup>& Registry() {
  static std::vector<TBenchGroup> groups;
  return groups;
}

}  // namespace

// The result carries no information; it lets a file register its group by initializing a constant.
bool RegisterBenchGroup(const TBenchGroup& group) {
  Registry().push_back(group);
  return true;
}

std::vector<TBenchGroup> BenchGroups() {
  std::vector<TBenchGroup> groups = Registry();
  // Equal orders fall back to the name, so the sequence does not depend on which file was
  // initialized first.
  std::sort(groups.begin(), groups.end(), [](const TBenchGroup& a, const TBenchGroup& b) {
    return a.Order != b.Order ? a.Order < b.Order : a.Name < b.Name;
  });
  return groups;
}

// The stream starts without a file; until a caller opens one, what is written to it is lost.
std::ofstream& ScalingData() {
  static std::ofstream file;
  return file;
}

TProcessPlan Command(std::vector<std::string> argv, std::vector<std::string> env) {
  TProcessPlan plan;
  plan.Argv = std::move(argv);
  plan.Env = std::move(env);
  return plan;
}

// Sets up the environment a web server would give a CGI program. `length` must be the size of
// `body_file`, since the program learns from CONTENT_LENGTH how much to read.
TProcessPlan CgiPost(const std::string& program, const std::string& body_file, size_t length,
                     const std::string& type, const std::vector<std::string>& extra_env,
                     const std::string& runtime_dir) {
  // The machine's own settings file and compile slots (an installed package's, in /run/kilnserv)
  // are no part of a benchmark.
  TProcessPlan plan = Command(
      {program}, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(length), "CONTENT_TYPE=" + type,
                  "PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + work_dir + "/no-settings-file",
                  "KILNSERV_RUNTIME_DIR=" + (runtime_dir.empty() ? work_dir + "/run" : runtime_dir)});
  plan.Env.insert(plan.Env.end(), extra_env.begin(), extra_env.end());
  plan.InputFile = body_file;
  return plan;
}

// The plan is a copy, so the caller's keeps its own output and timeout settings. Callers that need
// the text use OutputOf() or Succeeds() instead.
TProcessResult RunQuietly(TProcessPlan plan) {
  plan.Output = TOutputTo::Discarded;
  plan.TimeoutSeconds = 600;
  return RunProcess(plan);
}

std::string OutputOf(const TProcessPlan& plan) {
  const TProcessResult result = RunProcess(plan);
  return result.Out + result.Err;
}

// Through GNU time: the count of a process started from this (large)
// harness would include the resident pages it inherits.
long PeakMemoryKb(const TProcessPlan& plan) {
  const std::string report = work_dir + "/peak.txt";
  TProcessPlan measured = plan;
  // GNU time goes in front of the program and its arguments; %M is the peak resident memory in
  // KiB, written to the report file, away from the program's own output.
  measured.Argv.insert(measured.Argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  RunQuietly(measured);
  return std::atol(ReadFile(report).c_str());
}

// Sorts its own copy, so callers keep the order of their rounds. `values` must not be empty; an
// even count gives the mean of the middle two, as 2.5 for 1, 2, 3, 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TGoal AtMost(double bound) { return {TGoalKind::AtMost, bound}; }
TGoal Below(double bound) { return {TGoalKind::Below, bound}; }
TGoal AtLeast(double bound) { return {TGoalKind::AtLeast, bound}; }

double TPairResult::ratio() const { return Ratios.empty() ? 0 : Median(Ratios); }

TRange TPairResult::noise() const {
  if (Ratios.empty()) return {};
  std::vector<double> sorted = Ratios;
  std::sort(sorted.begin(), sorted.end());
  // The median lies between these ranks with a chance of about 95%: the
  // count of rounds below it is binomial(n, 1/2).
  const double n = static_cast<double>(sorted.size()), reach = 0.98 * std::sqrt(n);
  // The clamp matters for few rounds: with one round the ranks come out as -1 and 1, and both
  // become 0.
  const auto rank = [&sorted](double at) {
    return sorted[static_cast<size_t>(std::clamp(at, 0.0, static_cast<double>(sorted.size() - 1)))];
  };
  // With 15 rounds the reach is about 3.8, giving ranks 3 and 11 of 0 to 14; with 7 rounds it is
  // ranks 0 and 6, the whole range.
  return {rank(std::floor(n / 2 - reach)), rank(std::ceil(n / 2 + reach) - 1)};
}

TRange TPairResult::spread() const {
  if (Ratios.empty()) return {};
  std::vector<double> sorted = Ratios;
  std::sort(sorted.begin(), sorted.end());
  const size_t last = sorted.size() - 1;
  // Cuts the same number of rounds from both ends: 15 rounds give ranks 1 and 13, while 10 or
  // fewer cut nothing.
  return {sorted[last / 10], sorted[last - last / 10]};
}

// Turns a comparison of times around, so a ratio of 0.8 becomes 1.25. A ratio of 0 marks a round
// without a usable time and stays 0; the failures are kept.
TPairResult TPairResult::Inverted() const {
  TPairResult inverted = *this;
  std::swap(inverted.Ours, inverted.Reference);
  for (double& ratio : inverted.Ratios) ratio = ratio > 0 ? 1 / ratio : 0;
  return inverted;
}

namespace {

// Whether the noise of `result` is smaller than a tenth of the distance
// from its ratio to the goal's bound.
bool Decided(const TPairResult& result, TGoal goal) {
  // A reported ratio has no bound to be compared with, so the minimum of rounds is enough.
  if (goal.Kind == TGoalKind::Reported) return true;
  const TRange noise = result.noise();
  // A ratio of 1.05 against a bound of 1.15 needs noise narrower than 0.01. The closer the ratio
  // is to the bound, the more rounds this takes.
  return noise.High - noise.Low < std::abs(result.ratio() - goal.Bound) / 10;
}

// The processors' idle and total time so far, in clock ticks, from /proc/stat's first line.
std::pair<double, double> IdleAndTotalTicks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  double idle = 0, total = 0, value = 0;
  // Stops before the guest fields, which Linux already counts in the user and nice times. If the
  // file can't be read, both sums stay 0.
  for (int field = 0; field < 8 && stat >> value; ++field) {
    total += value;
    if (field == 3 || field == 4) idle += value;  // idle and iowait
  }
  return {idle, total};
}

}  // namespace

void WaitForQuietMachine(double max_seconds) {
  const auto start = std::chrono::steady_clock::now();
  int quiet_seconds = 0;
  auto [idle_before, total_before] = IdleAndTotalTicks();
  // Asks for two quiet seconds in a row, so a short pause in other work does not pass. At
  // `max_seconds` it gives up and returns all the same.
  while (quiet_seconds < 2 &&
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < max_seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [idle, total] = IdleAndTotalTicks();
    // Compares the ticks since the last look: 720 idle of 800 is 0.9 and counts as quiet. The
    // first test also prevents a division by zero when the counters did not move.
    const bool quiet = total > total_before && (idle - idle_before) / (total - total_before) >= 0.9;
    quiet_seconds = quiet ? quiet_seconds + 1 : 0;
    idle_before = idle;
    total_before = total;
  }
}

// `round` returns the seconds of ours and of the reference, in that order whichever ran first.
// `min_rounds` must be at least 1, because the medians need a value.
TPairResult PairedRounds(const std::function<std::pair<double, double>(bool ours_first)>& round,
                         int min_rounds, TGoal goal, double max_seconds) {
  constexpr int kMostRounds = 5000;
  const int failed_before = failed_runs;
  TPairResult result;
  std::vector<double> ours, reference;
  const auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < kMostRounds; ++done) {
    // Neither a clear result nor the time limit ends the loop before `min_rounds`; the limit is
    // checked between rounds, so a round that has begun is finished.
    if (done >= min_rounds &&
        (Decided(result, goal) ||
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > max_seconds))
      break;
    // Switching the order each round keeps a lasting advantage of going first or second from
    // favouring one side.
    const auto [a, b] = round(done % 2 == 0);
    ours.push_back(a);
    reference.push_back(b);
    result.Ratios.push_back(b > 0 ? a / b : 0);
  }
  result.Ours = Median(ours);
  result.Reference = Median(reference);
  result.Failures = failed_runs - failed_before;
  return result;
}

// Each branch stores the first time in a variable, so the order of the two runs is explicit while
// the pair stays (ours, reference).
std::pair<double, double> InTurn(bool ours_first, const std::function<double()>& ours,
                                 const std::function<double()>& reference) {
  if (ours_first) {
    const double a = ours();
    return {a, reference()};
  }
  const double b = reference();
  return {ours(), b};
}

TPairResult TimePair(const std::function<double()>& ours, const std::function<double()>& reference, int runs,
                     TGoal goal, double max_seconds) {
  // One untimed run of each fills caches and starts what is started on demand. A failure here is
  // printed but not counted, since PairedRounds() starts counting later.
  ours();
  reference();
  return PairedRounds([&](bool ours_first) { return InTurn(ours_first, ours, reference); }, runs, goal,
                      max_seconds);
}

std::function<double()> Timed(const TProcessPlan& plan) {
  // Captures a copy of the plan, so the function may outlive the caller's. A failed run still
  // returns its time, but the raised count makes the row's verdict "failed".
  return [plan] {
    const TProcessResult result = RunQuietly(plan);
    if (result.ExitStatus != 0) {
      ++failed_runs;
      std::cerr << "failed: " << plan.Argv[0] << " ended with " << result.ExitStatus << "\n";
    }
    return result.Seconds;
  };
}

bool Succeeds(const TProcessPlan& plan, const std::string& expected, const std::string& benchmark) {
  const TProcessResult result = RunProcess(plan);
  if (result.ExitStatus == 0 && (result.Out + result.Err).find(expected) != std::string::npos) return true;
  std::cerr << "failed: " << benchmark << ": " << plan.Argv[0] << " ended with " << result.ExitStatus
            << " without \"" << expected << "\":\n"
            << result.Out.substr(0, 2000) << result.Err.substr(0, 2000) << "\n";
  // The failure gets a row of its own, so the report shows the benchmark even though the caller
  // then skips its timing.
  rows.push_back({benchmark, "did not run", "", "", "", "", "0", "", "failed"});
  any_row_failed = true;
  return false;
}

bool AnyRowFailed() { return any_row_failed; }

// Makes the folders p0 to p(count-1) that CompileMany() expects, so `count` must be at least its
// number of clients.
std::string AddHelloProjects(const TPrivateSite& site, int count) {
  const std::string hello = ReadFile(source_dir + "/examples/hello/hello.pas");
  for (int project = 0; project < count; ++project) {
    // Appended, not "p" + ...: GCC 12 warns falsely of an overlapping copy there at -O2.
    const std::string folder = site.AddFolder(std::string("p").append(std::to_string(project)));
    WriteFile(folder + "/hello.pas", hello);
    GiveToWebServerUser(folder);
  }
  return site.folder() + "/src";
}

TCompileLoad CompileMany(const std::string& domain, const std::string& projects, int clients, int count,
                         double seconds, const std::function<void()>& midway) {
  std::atomic<int> next{0}, done{0}, bad{0};
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::thread> workers;
  for (int client = 0; client < clients; ++client) {
    // `client` is captured by value because the loop changes it while the threads run. Each client
    // has its own project, so two compiles never write the same output.
    workers.emplace_back([&, client] {
      const std::string project = projects + "/p" + std::to_string(client);
      const TProcessPlan kiln =
          Command({bin_dir + "/client/cli/kiln", "==" + domain, "==/cgi-bin/kiln/kilnserv",
                   project + "/hello.pas", "-FE" + project});
      // The shared counter gives each compile to one client. It overshoots as every client makes a
      // last, refused attempt, so `done` holds the real number. With `seconds` at 0 or below only
      // `count` limits the load.
      while (next++ < count && (seconds <= 0 || elapsed() < seconds)) {
        const TProcessResult result = RunProcess(kiln);
        if (result.ExitStatus != 0 || result.Out.find("Linking " + project + "/hello\n") == std::string::npos)
          ++bad;
        ++done;
      }
    });
  }
  if (midway) {
    // Waits until half the compiles are done, 200 of 400, but only for 30,000 naps of 2 ms, about
    // a minute. Then `midway` runs on this thread while the clients go on.
    for (int wait = 0; wait < 30000 && done < count / 2; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    midway();
  }
  for (std::thread& worker : workers) worker.join();
  return TCompileLoad{done, bad, elapsed()};
}

// Times under 10 ms are shown in milliseconds: 0.0042 gives "4.20 ms" and 0.25 gives "0.250 s".
std::string Seconds(double s) {
  char text[32];
  if (s < 0.01) {
    std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", s);
  }
  return text;
}

// `format` must hold exactly one conversion for a double; a text longer than 31 characters is cut.
std::string Number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// For a single measurement, which has no noise to judge: the caller decides whether the goal
// holds.
void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference, double ratio,
            const std::string& goal, bool holds) {
  rows.push_back(
      {benchmark, ours, reference, Number(ratio) + "x", "-", "-", "1", goal, holds ? "holds" : "misses"});
  std::cout << benchmark << ": " << ours << " vs " << reference << " = " << Number(ratio) << "x (" << goal
            << ": " << (holds ? "holds" : "misses") << ")" << std::endl;
}

namespace {

std::string Verdict(const TPairResult& result, TGoal goal) {
  // Checked first, because a run that failed may have ended early and would make the ratio look
  // good.
  if (result.Failures > 0) return "failed (" + std::to_string(result.Failures) + " runs)";
  const TRange noise = result.noise();
  switch (goal.Kind) {
    case TGoalKind::Reported:
      return "reported";
    case TGoalKind::AtMost:
      // For a bound of 1.15, noise of 1.02-1.08 holds, 1.17-1.25 misses, and 1.10-1.20 is
      // undecided because it spans the bound.
      return noise.High <= goal.Bound ? "holds" : noise.Low > goal.Bound ? "misses" : "undecided";
    case TGoalKind::Below:
      return noise.High < goal.Bound ? "holds" : noise.Low >= goal.Bound ? "misses" : "undecided";
    case TGoalKind::AtLeast:
      return noise.Low >= goal.Bound ? "holds" : noise.High < goal.Bound ? "misses" : "undecided";
  }
  return "undecided";
}

std::string Ratios(TRange range) { return Number(range.Low) + "-" + Number(range.High) + "x"; }

}  // namespace

// `goal` is only the text shown and `bound` is what is judged, so the two must say the same.
void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference,
            const TPairResult& result, const std::string& goal, TGoal bound) {
  const std::string verdict = Verdict(result, bound);
  // Depends on how Verdict() words a failure; change the two together.
  if (verdict.starts_with("failed")) any_row_failed = true;
  rows.push_back({benchmark, ours, reference, Number(result.ratio()) + "x", Ratios(result.noise()),
                  Ratios(result.spread()), std::to_string(result.Ratios.size()), goal, verdict});
  std::cout << benchmark << ": " << ours << " vs " << reference << " = " << Number(result.ratio())
            << "x (noise " << Ratios(result.noise()) << ", rounds " << Ratios(result.spread()) << ", "
            << result.Ratios.size() << " rounds; " << goal << ": " << verdict << ")" << std::endl;
}

// Writes the rows in the order they were added, so it belongs after the last group. Cells are not
// escaped: a "|" in a benchmark's name would split its column.
void WriteReport(const std::string& path) {
  std::ofstream out(path);
  out << "# kiln benchmarks\n\n"
      << "Made by `make bench`. A row of rounds runs ours and the reference back to back in each round (in "
         "turns, which first), as many rounds as it takes for the noise to be smaller than a tenth of the "
         "distance to the goal, or until its time is up. Ratio: the median of the rounds' ratios, ours / "
         "reference (for a rate, as the row says). Noise: where that median lies with a confidence of about "
         "95%. Rounds 10-90%: the 10th to the 90th percentile of the rounds' ratios. A row holds when all of "
         "its noise lies on the goal's side, misses when all of it lies on the other side, and is undecided "
         "otherwise; a row whose compile did not run, or with a run that failed, fails. A row of 1 round is "
         "one measurement.\n\n"
      << "| Benchmark | Ours | Reference | Ratio | Noise | Rounds 10-90% | Rounds | Goal | |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (const TRow& row : rows) {
    out << "| " << row.Benchmark << " | " << row.Ours << " | " << row.Reference << " | " << row.Ratio << " | "
        << row.Noise << " | " << row.Spread << " | " << row.Rounds << " | " << row.Goal << " | "
        << row.Verdict << " |\n";
  }
  out << "\nScaling of decoding and relay: ![scaling](scaling.png)\n";
}
