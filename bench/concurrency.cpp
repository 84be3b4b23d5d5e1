// Benchmark 7: throughput of many requests at once through Apache, against
// a minimal C CGI program, and that no page goes wrong.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "bench/harness.h"
#include "tests/support/loopback_server.h"
#include "tests/support/site.h"

namespace {

// Posts `count` requests, `parallel` at a time, to `path`; returns the
// seconds taken and counts the pages that are not a 200 with `expected`.
double PostMany(int port, const std::string& path, int count, int parallel, const std::string& expected,
                int& failed) {
  std::atomic<int> next{0}, bad{0};
  const std::string body = "param0=x&compilepath=fpc&cmd=compile";
  const std::string request = "POST " + path +
                              " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      while (next++ < count) {
        const int fd = ConnectToLoopback(port);
        std::string response;
        if (fd >= 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
          char buffer[65536];
          for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, got);
        }
        close(fd);
        if (response.compare(0, 12, "HTTP/1.1 200") != 0 || response.find(expected) == std::string::npos)
          ++bad;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  failed = bad;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ConcurrencyBenchmark() {
  int ours_failed = 0, minimal_failed = 0;
  TPairResult times;
  {
    // The point is the web server and the CGI program: the fake compiler runs without the
    // sandbox, on a file that does not exist.
    const TPrivateSite site("apache", bin_dir + "/bench/fake_output", {"KILNSERV_SANDBOX=off"});
    if (!site.ok()) {
      std::cerr << "the Apache site did not start; skipping the concurrency benchmark\n" << site.start_log();
      return;
    }
    // The C relay doubles as the minimal CGI program: without arguments it runs ./fpc.
    RunQuietly(Command({"/usr/bin/install", "-m", "755", bin_dir + "/bench/relay_floor",
                        site.folder() + "/cgi-bin/kiln/mincgi"}));
    // Apache starts its workers on demand: warm it up before anything counts.
    for (const char* path : {"/cgi-bin/kiln/kilnserv", "/cgi-bin/kiln/mincgi"}) {
      int ignored = 0;
      PostMany(site.port(), path, 400, 16, "compiled", ignored);
    }
    const auto posts = [&site](const char* path, int& failed_total) {
      return [&site, path, &failed_total] {
        int failed = 0;
        const double seconds = PostMany(site.port(), path, 400, 16, "compiled", failed);
        failed_total += failed;
        return seconds;
      };
    };
    times = TimePair(posts("/cgi-bin/kiln/kilnserv", ours_failed),
                     posts("/cgi-bin/kiln/mincgi", minimal_failed), 5, AtMost(1.3));
  }
  // The ratio of each round's times is the minimal program's rate / ours.
  TPairResult counted = times;
  counted.Failures = ours_failed;
  AddRow("7. concurrency, 400 requests 16 at a time through Apache (requests/s)",
         Number(400 / times.Ours, "%.0f/s"), Number(400 / times.Reference, "%.0f/s") + " (minimal C CGI)",
         counted, "no failed page, throughput within 1.3x", AtMost(1.3));
  AddRow(
      "7. concurrency, failed or wrong pages (" + std::to_string(times.Ratios.size() + 1) + " rounds of 400)",
      std::to_string(ours_failed), std::to_string(minimal_failed), 0, "zero", ours_failed == 0);
}

const bool registered = RegisterBenchGroup({"concurrency", 7, ConcurrencyBenchmark});

}  // namespace
