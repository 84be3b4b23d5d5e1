#include "bench/harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

std::string bin_dir, source_dir, work_dir;

namespace {

struct TRow {
  std::string benchmark, ours, reference, ratio, goal, verdict;
};

std::vector<TRow> rows;

std::vector<TBenchGroup>& Registry() {
  static std::vector<TBenchGroup> groups;
  return groups;
}

}  // namespace

bool RegisterBenchGroup(const TBenchGroup& group) {
  Registry().push_back(group);
  return true;
}

std::vector<TBenchGroup> BenchGroups() {
  std::vector<TBenchGroup> groups = Registry();
  std::sort(groups.begin(), groups.end(), [](const TBenchGroup& a, const TBenchGroup& b) {
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return groups;
}

std::ofstream& ScalingData() {
  static std::ofstream file;
  return file;
}

TProcessPlan Command(std::vector<std::string> argv, std::vector<std::string> env) {
  TProcessPlan plan;
  plan.argv = std::move(argv);
  plan.env = std::move(env);
  return plan;
}

TProcessPlan CgiPost(const std::string& program, const std::string& body_file, size_t length,
                     const std::string& type, const std::vector<std::string>& extra_env) {
  // The machine's own settings file and compile slots (an installed package's) are no part of a
  // benchmark.
  TProcessPlan plan = Command(
      {program}, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(length), "CONTENT_TYPE=" + type,
                  "PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + work_dir + "/no-settings-file",
                  "KILNSERV_RUNTIME_DIR=" + work_dir + "/run"});
  plan.env.insert(plan.env.end(), extra_env.begin(), extra_env.end());
  plan.input_file = body_file;
  return plan;
}

TProcessResult RunQuietly(TProcessPlan plan) {
  plan.output = TOutputTo::Discarded;
  plan.timeout_seconds = 600;
  return RunProcess(plan);
}

std::string OutputOf(const TProcessPlan& plan) {
  const TProcessResult result = RunProcess(plan);
  return result.out + result.err;
}

// Through GNU time: the count of a process started from this (large)
// harness would include the resident pages it inherits.
long PeakMemoryKb(const TProcessPlan& plan) {
  const std::string report = work_dir + "/peak.txt";
  TProcessPlan measured = plan;
  measured.argv.insert(measured.argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  RunQuietly(measured);
  return std::atol(ReadFile(report).c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TPairResult TimePair(const std::function<double()>& ours, const std::function<double()>& reference,
                     int runs) {
  ours();
  reference();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    b.push_back(reference());
  }
  return TPairResult{Median(a), Median(b)};
}

std::function<double()> Timed(const TProcessPlan& plan) {
  return [plan] {
    const TProcessResult result = RunQuietly(plan);
    if (result.exit_status != 0) {
      std::cerr << "warning: " << plan.argv[0] << " ended with " << result.exit_status << "\n";
    }
    return result.seconds;
  };
}

std::string AddHelloProjects(const TPrivateSite& site, const std::string& name, int count) {
  const std::string projects = site.AddExamples(name);
  for (int project = 0; project < count; ++project) {
    RunQuietly(Command({"/bin/cp", "-a", projects + "/hello", projects + "/p" + std::to_string(project)}));
  }
  return projects;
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
    workers.emplace_back([&, client] {
      const std::string project = projects + "/p" + std::to_string(client);
      const TProcessPlan kiln =
          Command({bin_dir + "/client/cli/kiln", "==" + domain, "==/cgi-bin/kiln/kilnserv",
                   project + "/hello.pas", "-FE" + project});
      while (next++ < count && (seconds <= 0 || elapsed() < seconds)) {
        const TProcessResult result = RunProcess(kiln);
        if (result.exit_status != 0 ||
            result.out.find("Linking " + project + "/hello\n") == std::string::npos)
          ++bad;
        ++done;
      }
    });
  }
  if (midway) {
    for (int wait = 0; wait < 30000 && done < count / 2; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    midway();
  }
  for (std::thread& worker : workers) worker.join();
  return TCompileLoad{done, bad, elapsed()};
}

std::string Seconds(double s) {
  char text[32];
  if (s < 0.01) {
    std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", s);
  }
  return text;
}

std::string Number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference, double ratio,
            const std::string& goal, bool holds) {
  rows.push_back({benchmark, ours, reference, Number(ratio) + "x", goal, holds ? "holds" : "misses"});
  std::cout << benchmark << ": " << ours << " vs " << reference << " = " << Number(ratio) << "x (" << goal
            << ": " << (holds ? "holds" : "misses") << ")" << std::endl;
}

void WriteReport(const std::string& path) {
  std::ofstream out(path);
  out << "# kiln benchmarks\n\n"
      << "Medians of runs that alternate ours and the reference in the same run; ratio = ours / reference "
         "(for throughput: reference rate / our rate). Made by `make bench`.\n\n"
      << "| Benchmark | Ours | Reference | Ratio | Goal | |\n|---|---|---|---|---|---|\n";
  for (const TRow& row : rows) {
    out << "| " << row.benchmark << " | " << row.ours << " | " << row.reference << " | " << row.ratio << " | "
        << row.goal << " | " << row.verdict << " |\n";
  }
  out << "\nScaling of decoding and relay: ![scaling](scaling.png)\n";
}
