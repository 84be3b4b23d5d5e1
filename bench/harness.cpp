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

struct Row {
  std::string benchmark, ours, reference, ratio, goal, verdict;
};

std::vector<Row> rows;

std::vector<BenchGroup>& Registry() {
  static std::vector<BenchGroup> groups;
  return groups;
}

}  // namespace

bool RegisterBenchGroup(const BenchGroup& group) {
  Registry().push_back(group);
  return true;
}

std::vector<BenchGroup> BenchGroups() {
  std::vector<BenchGroup> groups = Registry();
  std::sort(groups.begin(), groups.end(), [](const BenchGroup& a, const BenchGroup& b) {
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return groups;
}

std::ofstream& ScalingData() {
  static std::ofstream file;
  return file;
}

ProcessPlan Command(std::vector<std::string> argv, std::vector<std::string> env) {
  ProcessPlan plan;
  plan.argv = std::move(argv);
  plan.env = std::move(env);
  return plan;
}

ProcessPlan CgiPost(const std::string& program, const std::string& body_file, size_t length,
                    const std::string& type, const std::vector<std::string>& extra_env) {
  // The machine's own settings file (an installed package's) is no part of a benchmark.
  ProcessPlan plan = Command(
      {program}, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(length), "CONTENT_TYPE=" + type,
                  "PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + work_dir + "/no-settings-file"});
  plan.env.insert(plan.env.end(), extra_env.begin(), extra_env.end());
  plan.input_file = body_file;
  return plan;
}

ProcessResult RunQuietly(ProcessPlan plan) {
  plan.output = TOutputTo::Discarded;
  plan.timeout_seconds = 600;
  return RunProcess(plan);
}

std::string OutputOf(const ProcessPlan& plan) {
  const ProcessResult result = RunProcess(plan);
  return result.out + result.err;
}

// Through GNU time: the count of a process started from this (large)
// harness would include the resident pages it inherits.
long PeakMemoryKb(const ProcessPlan& plan) {
  const std::string report = work_dir + "/peak.txt";
  ProcessPlan measured = plan;
  measured.argv.insert(measured.argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  RunQuietly(measured);
  return std::atol(ReadFile(report).c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

PairResult TimePair(const std::function<double()>& ours, const std::function<double()>& reference, int runs) {
  ours();
  reference();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    b.push_back(reference());
  }
  return PairResult{Median(a), Median(b)};
}

std::function<double()> Timed(const ProcessPlan& plan) {
  return [plan] {
    const ProcessResult result = RunQuietly(plan);
    if (result.exit_status != 0) {
      std::cerr << "warning: " << plan.argv[0] << " ended with " << result.exit_status << "\n";
    }
    return result.seconds;
  };
}

std::string AddHelloProjects(const PrivateSite& site, const std::string& name, int count) {
  const std::string projects = site.AddExamples(name);
  for (int project = 0; project < count; ++project) {
    RunQuietly(Command({"/bin/cp", "-a", projects + "/hello", projects + "/p" + std::to_string(project)}));
  }
  return projects;
}

CompileLoad CompileMany(const std::string& domain, const std::string& projects, int clients, int count,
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
      const ProcessPlan kiln = Command({bin_dir + "/client/cli/kiln", "==" + domain,
                                        "==/cgi-bin/kiln/kilnserv", project + "/hello.pas", "-FE" + project});
      while (next++ < count && (seconds <= 0 || elapsed() < seconds)) {
        const ProcessResult result = RunProcess(kiln);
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
  return CompileLoad{done, bad, elapsed()};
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
  for (const Row& row : rows) {
    out << "| " << row.benchmark << " | " << row.ours << " | " << row.reference << " | " << row.ratio << " | "
        << row.goal << " | " << row.verdict << " |\n";
  }
  out << "\nScaling of decoding and relay: ![scaling](scaling.png)\n";
}
