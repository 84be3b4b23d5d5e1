// Benchmark 13: the streamed answer against the classic one, both through a
// private Apache in the same run: how soon the compiler's first line shows
// when the compiler works on after it, how fast 100 MB of output pass, and
// one real compile.
#include <chrono>
#include <iostream>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

// What kiln needs to send a classic request.
const std::string kClassicRequest = "KILN_STREAM=off";

// The fake compiler: "first" prints a line, then works for a second; "flood" prints 100 MB in
// lines of 100 bytes; anything else runs the real fpc with the arguments.
const std::string kCompiler =
    "#!/bin/sh\n"
    "case \"$2\" in\n"
    "  first) echo 'first line'; sleep 1; echo done ;;\n"
    "  flood) yes " +
    std::string(99, 'x') +
    " | head -c 100000000 ;;\n"
    "  *) exec /usr/bin/fpc \"$@\" ;;\n"
    "esac\n";

TProcessPlan Kiln(const TPrivateSite& site, const std::vector<std::string>& args, bool streamed) {
  std::vector<std::string> all = {"==" + site.domain(), "==/cgi-bin/kiln/kilnserv"};
  all.insert(all.end(), args.begin(), args.end());
  TProcessPlan plan = Command({bin_dir + "/client/cli/kiln"});
  plan.Argv.insert(plan.Argv.end(), all.begin(), all.end());
  if (!streamed) plan.Env.push_back(kClassicRequest);
  return plan;
}

// Seconds from kiln's start until the compiler's first line shows.
std::function<double()> TimeToFirstLine(TProcessPlan plan) {
  return [plan]() mutable {
    const auto start = std::chrono::steady_clock::now();
    double shown = -1;
    plan.OnOutput = [&](const std::string& out) {
      if (shown < 0 && out.find("first line\n") != std::string::npos) {
        shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    };
    const TProcessResult result = RunProcess(plan);
    if (shown < 0) std::cerr << "warning: the first line never showed: " << result.Out << result.Err << "\n";
    return shown;
  };
}

void StreamingBenchmarks() {
  const std::string compiler = work_dir + "/streaming-fpc";
  WriteFile(compiler, kCompiler, 0755);
  const TPrivateSite site("apache", compiler, {"KILNSERV_OUTPUT_LIMIT=128"});  // the flood's 100 MB pass
  if (!site.ok()) {
    std::cerr << "the Apache site did not start; skipping the streaming benchmarks\n" << site.start_log();
    return;
  }
  const std::string project = site.AddExamples("streaming");
  const std::string source = project + "/hello/hello.pas";

  const TPairResult first = TimePair(TimeToFirstLine(Kiln(site, {source, "first"}, true)),
                                     TimeToFirstLine(Kiln(site, {source, "first"}, false)), 5, Below(0.5));
  AddRow("13. first line of a compiler that works 1 s after it, through Apache: streamed vs classic",
         Seconds(first.Ours), Seconds(first.Reference), first, "below 0.5x", Below(0.5));

  // A rate: the ratio of each round is classic time / streamed time.
  const TPairResult flood = TimePair(Timed(Kiln(site, {source, "flood"}, true)),
                                     Timed(Kiln(site, {source, "flood"}, false)), 5, AtMost(1 / 0.9))
                                .Inverted();
  AddRow("13. 100 MB of output through Apache: streamed throughput / classic throughput",
         Number(100 / flood.Reference, "%.0f MB/s"), Number(100 / flood.Ours, "%.0f MB/s"), flood,
         "at least 0.9x", AtLeast(0.9));

  const std::vector<std::string> hello = {source, "-FE" + project + "/hello"};
  const TProcessPlan streamed = Kiln(site, hello, true);
  const bool linked = OutputOf(streamed).find("Linking") != std::string::npos;
  std::cout << "check streaming: "
            << (linked ? "kiln compiled the sample" : "KILN DID NOT COMPILE THE SAMPLE") << std::endl;
  const TPairResult compile = TimePair(Timed(streamed), Timed(Kiln(site, hello, false)), 15, AtMost(1.02));
  AddRow("13. hello compile through Apache: streamed vs classic", Seconds(compile.Ours),
         Seconds(compile.Reference), compile, "within 1.02x", AtMost(1.02));
}

const bool registered = RegisterBenchGroup({"streaming", 13, StreamingBenchmarks});

}  // namespace
