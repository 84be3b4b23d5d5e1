// Benchmarks 1 and 2: decoding a request body, against cgicc and against
// only reading the body; how the time per byte grows with the body.
#include <iostream>
#include <random>

#include "bench/harness.h"

namespace {

const std::string kForm = "application/x-www-form-urlencoded";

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

struct Input {
  std::string name, file, type;
  size_t size;
};

void AgainstPeerAndFloor(const Input& input) {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const ProcessPlan ours = CgiPost(kilnserv, input.file, input.size, input.type);
  const ProcessPlan peer = CgiPost(bin_dir + "/bench/cgicc_decode", input.file, input.size, input.type);
  const ProcessPlan base = CgiPost(bin_dir + "/bench/read_body", input.file, input.size, input.type);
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

void Scaling() {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  std::vector<double> per_byte;
  ScalingData() << "# decoding: MiB  seconds  ns_per_byte\n";
  for (const size_t mib : {1, 2, 5, 10, 20}) {
    const std::string body = UrlEncodedBody(mib == 20 ? (20 << 20) - 1024 : mib << 20);
    const std::string file = work_dir + "/scale.body";
    WriteFile(file, body);
    const ProcessPlan ours = CgiPost(kilnserv, file, body.size(), kForm);
    RunQuietly(ours);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(RunQuietly(ours).seconds);
    const double seconds = Median(times);
    per_byte.push_back(seconds / static_cast<double>(body.size()) * 1e9);
    ScalingData() << mib << " " << seconds << " " << per_byte.back() << "\n";
  }
  const double growth = per_byte.back() / per_byte.front();
  AddRow("2. decoding scaling, time per byte at 20 MiB / at 1 MiB", Number(per_byte.back(), "%.2f ns/B"),
         Number(per_byte.front(), "%.2f ns/B"), growth, "flat (within 1.5x)", growth <= 1.5);
}

void DecodingBenchmarks() {
  const std::string url_body = UrlEncodedBody(5 << 20);
  const std::string multipart_body = MultipartBody((20 << 20) - 4096);
  const Input inputs[] = {
      {"url-encoded 5 MiB, 100,000 fields", work_dir + "/url5.body", kForm, url_body.size()},
      {"multipart 20 MiB file", work_dir + "/multipart.body", "multipart/form-data; boundary=BenchBoundary",
       multipart_body.size()},
  };
  WriteFile(inputs[0].file, url_body);
  WriteFile(inputs[1].file, multipart_body);
  for (const Input& input : inputs) AgainstPeerAndFloor(input);
  Scaling();
}

const bool registered = RegisterBenchGroup({"decoding", 1, DecodingBenchmarks});

}  // namespace
