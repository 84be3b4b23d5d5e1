// kiln's benchmarks: each one times our program and its reference in the
// same run, in turn, several times, and reports medians, the ratio
// ours/reference and peak memory. Writes bench/results/latest.md and the
// data of the two scaling series (plotted by bench/plot.gp).
//
//   kiln_bench BIN_DIR SOURCE_DIR [GROUP...]
//
// BIN_DIR holds kiln, kilnserv and the benchmark's helper programs. The
// groups (decoding, relay, end-to-end, client, concurrency) pick what runs;
// all of them without any.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string bin_dir, source_dir, work_dir;

// ---------------------------------------------------------------- processes

struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // the whole environment
  std::string stdin_file;        // empty: /dev/null
};

struct Sample {
  double seconds = 0;
  int status = -1;
};

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// Runs the command once with its output thrown away and times it.
Sample RunOnce(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command.stdin_file.empty() ? "/dev/null" : command.stdin_file.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = CStrings(command.argv);
  std::vector<char*> envp = CStrings(command.env);
  Sample sample;
  const auto start = Clock::now();
  pid_t child;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return sample;
  int status = 0;
  waitpid(child, &status, 0);
  sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return sample;
}

// What the command writes to standard output (for checking a benchmark's
// setup before it is timed).
std::string OutputOf(const Command& command) {
  const std::string out = work_dir + "/check.out";
  Command wrapped = command;
  std::string line;
  for (const std::string& arg : command.argv) line += "'" + arg + "' ";
  const std::string shell = "exec " + line + "<" + (command.stdin_file.empty() ? "/dev/null" : command.stdin_file) +
                            " >" + out + " 2>&1";
  wrapped.argv = {"/bin/sh", "-c", shell};
  RunOnce(wrapped);
  std::ifstream file(out, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The command's peak memory, measured through GNU time: a process started
// from this (large) harness would inherit its resident pages in the count.
long PeakMemoryKb(const Command& command) {
  const std::string report = work_dir + "/peak.txt";
  Command measured = command;
  measured.argv.insert(measured.argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  RunOnce(measured);
  std::ifstream file(report);
  long kb = 0;
  file >> kb;
  return kb;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct PairResult {
  double ours = 0, reference = 0;
  double ratio() const { return reference > 0 ? ours / reference : 0; }
};

// Times `ours` and `reference` in turn, `runs` times each, after one warm-up.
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

// A timing function for a command.
std::function<double()> Timed(const Command& command) {
  return [command] {
    const Sample sample = RunOnce(command);
    if (sample.status != 0) std::cerr << "warning: " << command.argv[0] << " ended with " << sample.status << "\n";
    return sample.seconds;
  };
}

// ---------------------------------------------------------------- inputs

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A url-encoded body of about `bytes` bytes in fields of about 52 bytes,
// with values that need decoding.
std::string UrlEncodedBody(size_t bytes) {
  std::string body;
  body.reserve(bytes + 64);
  for (int i = 0; body.size() + 60 < bytes; ++i) {
    body += "field" + std::to_string(i) + "=a+b%2Fc%3Dd%26e+value+" + std::to_string(i * 7919 % 100000) + "+xyz&";
  }
  body += "last=1";
  return body;
}

std::string MultipartBody(size_t file_bytes) {
  std::mt19937 random(42);
  std::string file(file_bytes, '\0');
  for (char& c : file) c = static_cast<char>(random());
  // Random bytes may hold the delimiter only by a vanishing chance; the check run confirms the count.
  return "--BenchBoundary\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfirst\r\n"
         "--BenchBoundary\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nsecond\r\n"
         "--BenchBoundary\r\nContent-Disposition: form-data; name=\"up\"; filename=\"data.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file + "\r\n--BenchBoundary--\r\n";
}

Command CgiPost(const std::string& program, const std::string& body_file, size_t length, const std::string& type,
                std::vector<std::string> extra_env = {}) {
  Command command;
  command.argv = {program};
  command.env = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(length), "CONTENT_TYPE=" + type,
                 "PATH=/usr/bin:/bin"};
  command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
  command.stdin_file = body_file;
  return command;
}

// ---------------------------------------------------------------- report

struct Row {
  std::string benchmark, ours, reference, ratio, goal, verdict;
};

std::vector<Row> rows;

std::string Seconds(double s) {
  char text[32];
  if (s < 0.01) {
    std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", s);
  }
  return text;
}

std::string Number(double value, const char* format = "%.2f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void AddRow(const std::string& benchmark, const std::string& ours, const std::string& reference, double ratio,
            const std::string& goal, bool holds) {
  rows.push_back({benchmark, ours, reference, Number(ratio) + "x", goal, holds ? "holds" : "misses"});
  std::cout << benchmark << ": " << ours << " vs " << reference << " = " << Number(ratio) << "x (" << goal << ": "
            << (holds ? "holds" : "misses") << ")" << std::endl;
}

// ---------------------------------------------------------------- 1, 2: decoding

void DecodingBenchmarks(std::ofstream& scaling) {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const std::string cgicc = bin_dir + "/bench/cgicc_decode";
  const std::string floor = bin_dir + "/bench/read_body";
  const std::string form = "application/x-www-form-urlencoded";

  struct Input {
    std::string name, file, type;
    size_t size;
  };
  const std::string url_body = UrlEncodedBody(5 << 20);
  const std::string multipart_body = MultipartBody((20 << 20) - 4096);
  std::vector<Input> inputs = {
      {"url-encoded 5 MiB, 100,000 fields", work_dir + "/url5.body", form, url_body.size()},
      {"multipart 20 MiB file", work_dir + "/multipart.body", "multipart/form-data; boundary=BenchBoundary",
       multipart_body.size()},
  };
  WriteFile(inputs[0].file, url_body);
  WriteFile(inputs[1].file, multipart_body);
  for (const Input& input : inputs) {
    const Command ours = CgiPost(kilnserv, input.file, input.size, input.type);
    const Command peer = CgiPost(cgicc, input.file, input.size, input.type);
    const Command base = CgiPost(floor, input.file, input.size, input.type);
    std::cout << "check " << input.name << ": " << OutputOf(peer).substr(28) << std::flush;
    const PairResult vs_peer = TimePair(Timed(ours), Timed(peer), 7);
    const PairResult vs_floor = TimePair(Timed(ours), Timed(base), 7);
    const long ours_rss = PeakMemoryKb(ours), peer_rss = PeakMemoryKb(peer);
    AddRow("1. decoding, " + input.name + ", vs cgicc", Seconds(vs_peer.ours), Seconds(vs_peer.reference),
           vs_peer.ratio(), "faster than cgicc (< 1x)", vs_peer.ratio() < 1.0);
    AddRow("1. decoding, " + input.name + ", vs reading the body", Seconds(vs_floor.ours), Seconds(vs_floor.reference),
           vs_floor.ratio(), "within 3x of the floor", vs_floor.ratio() <= 3.0);
    const double memory_ratio = ours_rss * 1024.0 / static_cast<double>(input.size);
    AddRow("1. decoding, " + input.name + ", peak memory / body", Number(ours_rss / 1024.0, "%.1f MiB"),
           Number(input.size / 1048576.0, "%.1f MiB body") + " (cgicc " + Number(peer_rss / 1024.0, "%.1f MiB") + ")",
           memory_ratio, "at most 3x the body", memory_ratio <= 3.0);
  }

  std::vector<double> per_byte;
  scaling << "# decoding: MiB  seconds  ns_per_byte\n";
  for (const size_t mib : {1, 2, 5, 10, 20}) {
    const std::string body = UrlEncodedBody(mib == 20 ? (20 << 20) - 1024 : mib << 20);
    const std::string file = work_dir + "/scale.body";
    WriteFile(file, body);
    const Command ours = CgiPost(kilnserv, file, body.size(), form);
    RunOnce(ours);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(RunOnce(ours).seconds);
    const double seconds = Median(times);
    per_byte.push_back(seconds / static_cast<double>(body.size()) * 1e9);
    scaling << mib << " " << seconds << " " << per_byte.back() << "\n";
  }
  const double growth = per_byte.back() / per_byte.front();
  AddRow("2. decoding scaling, time per byte at 20 MiB / at 1 MiB", Number(per_byte.back(), "%.2f ns/B"),
         Number(per_byte.front(), "%.2f ns/B"), growth, "flat (within 1.5x)", growth <= 1.5);
}

// ---------------------------------------------------------------- 3, 4: relay and overhead

void RelayBenchmarks(std::ofstream& scaling) {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const std::string fake = bin_dir + "/bench/fake_output";
  const std::string floor = bin_dir + "/bench/relay_floor";
  const std::string body = "param0=x&compilepath=" + fake + "&cmd=compile";
  const std::string body_file = work_dir + "/relay.body";
  WriteFile(body_file, body);

  scaling << "\n\n# relay: lines  kilnserv_s  floor_s  kilnserv_rss_kb\n";
  std::vector<long> peaks;
  double worst_ratio = 0;
  for (const long lines : {10000L, 100000L, 500000L, 2000000L}) {
    const std::string count = "FAKE_LINES=" + std::to_string(lines);
    Command ours = CgiPost(kilnserv, body_file, body.size(), "application/x-www-form-urlencoded",
                           {"KILNSERV_COMPILERS=*", count});
    Command reference;
    reference.argv = {floor, fake};
    reference.env = {count};
    const PairResult result = TimePair(Timed(ours), Timed(reference), lines >= 500000 ? 5 : 11);
    const long ours_rss = PeakMemoryKb(ours);
    peaks.push_back(ours_rss);
    worst_ratio = std::max(worst_ratio, result.ratio());
    scaling << lines << " " << result.ours << " " << result.reference << " " << ours_rss << "\n";
    AddRow("3. relay, " + std::to_string(lines) + " lines (+10% on stderr)", Seconds(result.ours),
           Seconds(result.reference), result.ratio(), "within 1.2x of the C relay", result.ratio() <= 1.2);
  }
  const double memory_growth = static_cast<double>(peaks.back()) / static_cast<double>(peaks.front());
  AddRow("3. relay, peak memory at 2,000,000 / at 10,000 lines", Number(peaks.back() / 1024.0, "%.1f MiB"),
         Number(peaks.front() / 1024.0, "%.1f MiB"), memory_growth, "flat (within 2x)", memory_growth <= 2.0);

  Command ours = CgiPost(kilnserv, body_file, body.size(), "application/x-www-form-urlencoded",
                         {"KILNSERV_COMPILERS=*", "FAKE_LINES=0"});
  Command reference;
  reference.argv = {bin_dir + "/bench/spawn_floor", fake};
  reference.env = {"FAKE_LINES=0"};
  const PairResult overhead = TimePair(Timed(ours), Timed(reference), 200);
  AddRow("4. per-request overhead, compiler that exits at once", Seconds(overhead.ours), Seconds(overhead.reference),
         overhead.ratio(), "within 1.3x of spawn-and-wait", overhead.ratio() <= 1.3);
}

// ---------------------------------------------------------------- web site

struct Site {
  std::string dir;
  int port = 0;
  std::string domain() const { return "127.0.0.1:" + std::to_string(port); }
};

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

Command SiteScript(const std::vector<std::string>& args, const std::string& compiler = "") {
  Command command;
  command.argv = {"/bin/bash", source_dir + "/scripts/site.sh"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"PATH=/usr/sbin:/usr/bin:/bin"};
  if (!compiler.empty()) command.env.push_back("KILN_SITE_COMPILER=" + compiler);
  return command;
}

bool StartSite(Site& site, const std::string& compiler = "") {
  site.dir = work_dir + "/site" + std::to_string(site.port = FreePort());
  return RunOnce(SiteScript({"start", "apache", site.dir, std::to_string(site.port),
                             bin_dir + "/server/compile/kilnserv"},
                            compiler))
             .status == 0;
}

void StopSite(const Site& site) { RunOnce(SiteScript({"stop", site.dir})); }

// ---------------------------------------------------------------- 5: end to end

void EndToEndBenchmarks() {
  Site site;
  if (!StartSite(site)) {
    std::cerr << "the Apache site did not start; skipping the end-to-end benchmarks\n";
    return;
  }
  const std::string sources = site.dir + "/htdocs/src";
  RunOnce({{"/bin/cp", "-r", source_dir + "/examples", sources}, {}, ""});
  if (geteuid() == 0) RunOnce({{"/bin/chown", "-R", "www-data:www-data", sources}, {}, ""});
  const std::string hello = sources + "/hello/hello.pas";
  const std::string out_dir = "-FE" + sources + "/hello";

  Command kiln;
  kiln.argv = {bin_dir + "/client/cli/kiln", "==" + site.domain(), "==/cgi-bin/kiln/kilnserv", hello, out_dir};
  const bool linked = OutputOf(kiln).find("Linking") != std::string::npos;
  std::cout << "check end to end: " << (linked ? "kiln compiled the sample" : "KILN DID NOT COMPILE THE SAMPLE")
            << std::endl;
  Command direct;
  direct.argv = {"/usr/bin/fpc", hello, "-FE" + work_dir};
  direct.env = {"PATH=/usr/bin:/bin"};
  const PairResult vs_fpc = TimePair(Timed(kiln), Timed(direct), 15);
  AddRow("5. end to end: kiln -> Apache -> kilnserv -> fpc, vs fpc alone", Seconds(vs_fpc.ours),
         Seconds(vs_fpc.reference), vs_fpc.ratio(), "within 1.15x", vs_fpc.ratio() <= 1.15);

  Command curl;
  curl.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw",
               "param0=" + hello + "&param1=" + out_dir + "&compilepath=fpc&cmd=compile",
               "http://" + site.domain() + "/cgi-bin/kiln/kilnserv"};
  const PairResult vs_curl = TimePair(Timed(kiln), Timed(curl), 15);
  AddRow("5. end to end: kiln vs curl posting the same form", Seconds(vs_curl.ours), Seconds(vs_curl.reference),
         vs_curl.ratio(), "within 1.05x", vs_curl.ratio() <= 1.05);
  StopSite(site);
}

// ---------------------------------------------------------------- 6: client body relay

// Serves every connection a 50 MB body of 80-byte lines until stopped.
class BodyServer {
 public:
  BodyServer() {
    std::string line(78, 'b');
    line += "\r\n";
    body_ = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    body_.reserve(50'000'000 + 64);
    while (body_.size() < 50'000'000) body_ += line;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BodyServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry = {fd_, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[65536];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      for (size_t sent = 0; sent < body_.size();) {
        const ssize_t n = send(connection, body_.data() + sent, body_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      while (recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      close(connection);
    }
  }
  std::string body_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void ClientRelayBenchmark() {
  BodyServer server;
  const std::string domain = "127.0.0.1:" + std::to_string(server.port());
  Command kiln;
  kiln.argv = {bin_dir + "/client/cli/kiln", "==" + domain, "==/x", "prog.pas"};
  Command curl;
  curl.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw", "param0=prog%2Epas&compilepath=fpc&cmd=compile",
               "http://" + domain + "/x"};
  const PairResult result = TimePair(Timed(kiln), Timed(curl), 7);
  AddRow("6. client body relay, 50 MB of 80-byte lines, kiln vs curl", Seconds(result.ours), Seconds(result.reference),
         result.ratio(), "within 2x of curl", result.ratio() <= 2.0);
}

// ---------------------------------------------------------------- 7: concurrency

// Posts `count` requests, `parallel` at a time, to `path`; returns the
// seconds taken and counts the pages that are not a 200 with `expected`.
double PostMany(int port, const std::string& path, int count, int parallel, const std::string& expected,
                int& failed) {
  std::atomic<int> next{0}, bad{0};
  const std::string body = "param0=x&compilepath=fpc&cmd=compile";
  const std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      while (next++ < count) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string response;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
          char buffer[65536];
          for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, got);
        }
        close(fd);
        if (response.compare(0, 12, "HTTP/1.1 200") != 0 || response.find(expected) == std::string::npos) ++bad;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  failed = bad;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void ConcurrencyBenchmark() {
  Site site;
  if (!StartSite(site, bin_dir + "/bench/fake_output")) {
    std::cerr << "the Apache site did not start; skipping the concurrency benchmark\n";
    return;
  }
  const std::string minimal = site.dir + "/cgi-bin/kiln/mincgi";
  // The C relay doubles as the minimal CGI program: without arguments it runs ./fpc.
  RunOnce({{"/usr/bin/install", "-m", "755", bin_dir + "/bench/relay_floor", minimal}, {}, ""});
  int ours_failed = 0, minimal_failed = 0;
  // Apache starts its workers on demand: warm it up before anything counts.
  for (const char* path : {"/cgi-bin/kiln/kilnserv", "/cgi-bin/kiln/mincgi"}) {
    int ignored = 0;
    PostMany(site.port, path, 400, 16, "compiled", ignored);
  }
  std::vector<double> ours, reference;
  for (int round = 0; round < 5; ++round) {
    int failed = 0;
    ours.push_back(PostMany(site.port, "/cgi-bin/kiln/kilnserv", 400, 16, "compiled", failed));
    ours_failed += failed;
    reference.push_back(PostMany(site.port, "/cgi-bin/kiln/mincgi", 400, 16, "compiled", failed));
    minimal_failed += failed;
  }
  StopSite(site);
  const double ours_rate = 400 / Median(ours), reference_rate = 400 / Median(reference);
  const double ratio = reference_rate / ours_rate;
  AddRow("7. concurrency, 400 requests 16 at a time through Apache (requests/s)", Number(ours_rate, "%.0f/s"),
         Number(reference_rate, "%.0f/s") + " (minimal C CGI)", ratio,
         "no failed page, throughput within 1.3x", ratio <= 1.3 && ours_failed == 0);
  AddRow("7. concurrency, failed or wrong pages (5 rounds of 400)", std::to_string(ours_failed),
         std::to_string(minimal_failed), 0, "zero", ours_failed == 0);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kiln_bench BIN_DIR SOURCE_DIR\n";
    return 2;
  }
  bin_dir = argv[1];
  source_dir = argv[2];
  char pattern[] = "/tmp/kiln_bench_XXXXXX";
  work_dir = mkdtemp(pattern);
  chmod(work_dir.c_str(), 0755);
  const std::string results = source_dir + "/bench/results";
  mkdir(results.c_str(), 0755);
  const std::vector<std::string> groups(argv + 3, argv + argc);
  auto wanted = [&groups](const std::string& group) {
    return groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  std::ofstream scaling(groups.empty() ? results + "/scaling.dat" : work_dir + "/scaling.dat");
  if (wanted("decoding")) DecodingBenchmarks(scaling);
  if (wanted("relay")) RelayBenchmarks(scaling);
  scaling.close();
  if (wanted("end-to-end")) EndToEndBenchmarks();
  if (wanted("client")) ClientRelayBenchmark();
  if (wanted("concurrency")) ConcurrencyBenchmark();
  // A partial run prints its rows but leaves the table of the last full run.
  if (groups.empty()) WriteReport(results + "/latest.md");
  RunOnce({{"/bin/rm", "-rf", work_dir}, {}, ""});
  if (groups.empty()) std::cout << "wrote " << results << "/latest.md" << std::endl;
  return 0;
}
