// Benchmark 10: several servers. Throughput of 400 real compiles, 16 at a
// time, through HAProxy in front of two Apache sites against one site
// reached directly (all on this machine, so the sites share its CPUs: what
// counts is that the extra hop costs little), and the failed pages when one
// site is stopped in the middle.
#include <functional>
#include <iostream>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

constexpr int kCompiles = 400;
constexpr int kClients = 16;

// The seconds taken by kCompiles compiles, kClients at a time, against
// `domain`; counts the failed pages.
double CompileRound(const std::string& domain, const std::string& projects, int& failed,
                    const std::function<void()>& midway = nullptr) {
  const TCompileLoad load = CompileMany(domain, projects, kClients, kCompiles, 0, midway);
  failed = load.Failed;
  return load.Seconds;
}

void BalancerBenchmarks() {
  TPrivateSite first("apache");
  if (!first.ok()) {
    std::cerr << "the Apache site did not start; skipping the several-servers benchmarks\n"
              << first.start_log();
    return;
  }
  TPrivateSite second("apache", "", {"KILNSERV_SOURCES=" + first.folder() + "/src"});
  const std::string projects = AddHelloProjects(first, kClients);
  TBalancer balancer({first.port(), second.port()});
  if (!second.ok() || !balancer.ok()) {
    std::cerr << "the second site or HAProxy did not start; skipping the several-servers benchmarks\n"
              << second.start_log() << balancer.start_log();
    return;
  }

  int failed = 0, ignored = 0;
  CompileRound(first.domain(), projects, ignored);  // warm-up: Apache starts its workers on demand
  CompileRound(balancer.domain(), projects, ignored);
  std::vector<double> through, direct;
  for (int round = 0; round < 3; ++round) {
    int round_failed = 0;
    through.push_back(CompileRound(balancer.domain(), projects, round_failed));
    failed += round_failed;
    direct.push_back(CompileRound(first.domain(), projects, round_failed));
    failed += round_failed;
  }
  const double through_rate = kCompiles / Median(through), direct_rate = kCompiles / Median(direct);
  const double ratio = direct_rate / through_rate;
  AddRow(
      "10. several servers: 400 compiles 16 at a time, HAProxy + 2 Apache sites vs 1 site directly "
      "(compiles/s)",
      Number(through_rate, "%.1f/s"), Number(direct_rate, "%.1f/s") + " (one site)", ratio,
      "no failed page, within 1.11x (at least 0.9 of the rate)", ratio <= 1 / 0.9 && failed == 0);

  int stopped_failed = 0;
  bool retired = false;
  CompileRound(balancer.domain(), projects, stopped_failed, [&] { retired = second.Retire(); });
  AddRow("10. several servers: failed pages of 400 when one site is stopped midway",
         std::to_string(stopped_failed), std::to_string(failed) + " (both up, 6 rounds)", 0, "zero",
         retired && stopped_failed == 0);
}

const bool registered = RegisterBenchGroup({"several-servers", 10, BalancerBenchmarks});

}  // namespace
