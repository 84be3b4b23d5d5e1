// Benchmarks 1 and 2: decoding a request body, against cgicc and against
// only reading the body; peak memory for bodies built to cost memory; how
// the time per byte grows with the body.
#include <iostream>
#include <random>

#include "bench/harness.h"

namespace {

const std::string kForm = "application/x-www-form-urlencoded";

// A url-encoded body of about `bytes` bytes in fields of about `field_bytes`
// bytes, with values that need decoding.
std::string UrlEncodedBody(size_t bytes, size_t field_bytes) {
  std::string body;
  body.reserve(bytes + field_bytes + 64);
  for (int i = 0; body.size() + field_bytes + 8 < bytes; ++i) {
    const size_t field_end = body.size() + field_bytes;
    body += "field" + std::to_string(i) + "=";
    while (body.size() + 30 < field_end)
      body += "a+b%2Fc%3Dd%26e+value+" + std::to_string(i * 7919 % 100000) + "+xyz";
    body += "&";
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

// A body to decode, with the most that its rows allow: time against only
// reading the body, and peak memory against the body's size.
struct TInput {
  std::string Name, File, Type;
  size_t Size;
  double FloorGoal = 3.0, MemoryGoal = 3.0;
};

// "3x" or "1.5x".
std::string Times(double ratio) {
  return Number(ratio, ratio == static_cast<int>(ratio) ? "%.0fx" : "%.1fx");
}

// Peak memory of kilnserv decoding `input`, against the size of its body.
void MemoryRow(const TInput& input, const std::string& peer_note = "") {
  const TProcessPlan ours = CgiPost(bin_dir + "/server/compile/kilnserv", input.File, input.Size, input.Type);
  const long ours_rss = PeakMemoryKb(ours);
  const double memory_ratio = ours_rss * 1024.0 / static_cast<double>(input.Size);
  AddRow("1. decoding, " + input.Name + ", peak memory / body", Number(ours_rss / 1024.0, "%.1f MiB"),
         Number(input.Size / 1048576.0, "%.1f MiB body") + peer_note, memory_ratio,
         "at most " + Times(input.MemoryGoal) + " the body", memory_ratio <= input.MemoryGoal);
}

void AgainstPeerAndFloor(const TInput& input) {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const TProcessPlan ours = CgiPost(kilnserv, input.File, input.Size, input.Type);
  const TProcessPlan peer = CgiPost(bin_dir + "/bench/cgicc_decode", input.File, input.Size, input.Type);
  const TProcessPlan base = CgiPost(bin_dir + "/bench/read_body", input.File, input.Size, input.Type);
  std::cout << "check " << input.Name << ": " << OutputOf(peer).substr(28) << std::flush;
  const TPairResult vs_peer = TimePair(Timed(ours), Timed(peer), 7, Below(1.0));
  // The floor runs take milliseconds: more pairs steady the median of a ratio with a narrow goal.
  const TPairResult vs_floor = TimePair(Timed(ours), Timed(base), 21, AtMost(input.FloorGoal));
  AddRow("1. decoding, " + input.Name + ", vs cgicc", Seconds(vs_peer.Ours), Seconds(vs_peer.Reference),
         vs_peer, "faster than cgicc (< 1x)", Below(1.0));
  AddRow("1. decoding, " + input.Name + ", vs reading the body", Seconds(vs_floor.Ours),
         Seconds(vs_floor.Reference), vs_floor, "within " + Times(input.FloorGoal) + " of the floor",
         AtMost(input.FloorGoal));
  MemoryRow(input, ", cgicc " + Number(PeakMemoryKb(peer) / 1024.0, "%.1f MiB"));
}

void Scaling() {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  std::vector<double> per_byte;
  ScalingData() << "# decoding: MiB  seconds  ns_per_byte\n";
  for (const size_t mib : {1, 2, 5, 10, 20}) {
    const size_t bytes = mib == 20 ? (20 << 20) - 1024 : mib << 20;
    const std::string body = UrlEncodedBody(bytes, bytes / 10000);  // the most fields a request keeps
    const std::string file = work_dir + "/scale.body";
    WriteFile(file, body);
    const TProcessPlan ours = CgiPost(kilnserv, file, body.size(), kForm);
    RunQuietly(ours);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(RunQuietly(ours).Seconds);
    const double seconds = Median(times);
    per_byte.push_back(seconds / static_cast<double>(body.size()) * 1e9);
    ScalingData() << mib << " " << seconds << " " << per_byte.back() << "\n";
  }
  const double growth = per_byte.back() / per_byte.front();
  AddRow("2. decoding scaling, time per byte at 20 MiB / at 1 MiB", Number(per_byte.back(), "%.2f ns/B"),
         Number(per_byte.front(), "%.2f ns/B"), growth, "flat (within 1.5x)", growth <= 1.5);
}

// An input in a file of the work folder.
TInput Stored(const std::string& name, const std::string& type, const std::string& body, double goal = 3.0) {
  TInput input{name, work_dir + "/decoding" + std::to_string(body.size()) + ".body", type, body.size(), goal,
               goal};
  WriteFile(input.File, body);
  return input;
}

// Bodies at the cap built to cost memory: the fields past the first 10,000
// are split but not kept, and kilnserv refuses the request.
void PathologicalBodies() {
  constexpr size_t kCap = 20 << 20;
  const std::string tiny_part = "--B\r\nContent-Disposition: form-data; name=f\r\n\r\nv\r\n";
  std::string parts_and_file;
  for (int i = 0; i < 10000; ++i) parts_and_file += tiny_part;
  parts_and_file += "--B\r\nContent-Disposition: form-data; name=up; filename=f\r\n\r\n";
  parts_and_file += std::string(kCap - parts_and_file.size() - 16, 'd') + "\r\n--B--\r\n";
  const std::string multipart = "multipart/form-data; boundary=B";
  MemoryRow(Stored("20 MiB of =&", kForm, Repeated("=&", kCap)));
  MemoryRow(Stored("20 MiB of a=&", kForm, Repeated("a=&", kCap)));
  MemoryRow(Stored("20 MiB of param=x&", kForm, Repeated("param=x&", kCap)));
  MemoryRow(Stored("multipart 20 MiB of tiny parts", multipart, Repeated(tiny_part, kCap - 9) + "--B--\r\n"));
  MemoryRow(Stored("multipart 10,000 tiny parts and a file, 20 MiB", multipart, parts_and_file));
}

void DecodingBenchmarks() {
  const TInput inputs[] = {
      // At the field cap with fields that need decoding: the decoder's own speed.
      Stored("url-encoded 5 MiB, 10,000 fields", kForm, UrlEncodedBody(5 << 20, 520), 1.5),
      Stored("url-encoded 5 MiB, 100,000 fields (10,000 kept)", kForm, UrlEncodedBody(5 << 20, 52)),
      Stored("multipart 20 MiB file", "multipart/form-data; boundary=BenchBoundary",
             MultipartBody((20 << 20) - 4096)),
  };
  for (const TInput& input : inputs) AgainstPeerAndFloor(input);
  PathologicalBodies();
  Scaling();
}

const bool registered = RegisterBenchGroup({"decoding", 1, DecodingBenchmarks});

}  // namespace
