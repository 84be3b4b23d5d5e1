// Benchmarks 3 and 4: relaying a compiler's output against a minimal C
// relay, its memory as the output grows and for one very long line, and the
// cost of one request whose compiler exits at once against a bare spawn and
// wait.
#include "bench/harness.h"

namespace {

// The fake compiler runs wherever it lies, and without the sandbox: the point is the relay.
const std::string kAnyCompiler = "KILNSERV_COMPILERS=*";
const std::string kNoSandbox = "KILNSERV_SANDBOX=off";
const std::string kEnoughOutput = "KILNSERV_OUTPUT_LIMIT=256";  // the 160 MB that the largest case writes

void RelayBenchmarks() {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const std::string fake = bin_dir + "/bench/fake_output";
  const std::string body = "param0=x&compilepath=" + fake + "&cmd=compile";
  const std::string body_file = work_dir + "/relay.body";
  const std::string form = "application/x-www-form-urlencoded";
  WriteFile(body_file, body);

  ScalingData() << "\n\n# relay: lines  kilnserv_s  floor_s  kilnserv_rss_kb\n";
  std::vector<long> peaks;
  for (const long lines : {10000L, 100000L, 500000L, 2000000L}) {
    const std::string count = "FAKE_LINES=" + std::to_string(lines);
    const TProcessPlan ours =
        CgiPost(kilnserv, body_file, body.size(), form, {kAnyCompiler, kNoSandbox, kEnoughOutput, count});
    const TProcessPlan reference = Command({bin_dir + "/bench/relay_floor", fake}, {count});
    const TPairResult result = TimePair(Timed(ours), Timed(reference), lines >= 500000 ? 5 : 11, AtMost(1.2));
    const long ours_rss = PeakMemoryKb(ours);
    peaks.push_back(ours_rss);
    ScalingData() << lines << " " << result.Ours << " " << result.Reference << " " << ours_rss << "\n";
    AddRow("3. relay, " + std::to_string(lines) + " lines (+10% on stderr)", Seconds(result.Ours),
           Seconds(result.Reference), result, "within 1.2x of the C relay", AtMost(1.2));
  }
  const double memory_growth = static_cast<double>(peaks.back()) / static_cast<double>(peaks.front());
  AddRow("3. relay, peak memory at 2,000,000 / at 10,000 lines", Number(peaks.back() / 1024.0, "%.1f MiB"),
         Number(peaks.front() / 1024.0, "%.1f MiB"), memory_growth, "flat (within 2x)", memory_growth <= 2.0);
  // The same 160 MB as the 2,000,000 lines, in one line.
  const long one_line =
      PeakMemoryKb(CgiPost(kilnserv, body_file, body.size(), form,
                           {kAnyCompiler, kNoSandbox, kEnoughOutput, "FAKE_LINE_BYTES=160000000"}));
  const double line_growth = static_cast<double>(one_line) / static_cast<double>(peaks.back());
  AddRow("3. relay, peak memory for one line of 160 MB / for 2,000,000 lines",
         Number(one_line / 1024.0, "%.1f MiB"), Number(peaks.back() / 1024.0, "%.1f MiB"), line_growth,
         "flat (within 2x)", line_growth <= 2.0);

  const TProcessPlan ours = CgiPost(kilnserv, body_file, body.size(), form,
                                    {kAnyCompiler, kNoSandbox, kEnoughOutput, "FAKE_LINES=0"});
  const TProcessPlan reference = Command({bin_dir + "/bench/spawn_floor", fake}, {"FAKE_LINES=0"});
  const TPairResult overhead = TimePair(Timed(ours), Timed(reference), 200, AtMost(1.3));
  AddRow("4. per-request overhead, compiler that exits at once", Seconds(overhead.Ours),
         Seconds(overhead.Reference), overhead, "within 1.3x of spawn-and-wait", AtMost(1.3));
}

const bool registered = RegisterBenchGroup({"relay", 3, RelayBenchmarks});

}  // namespace
