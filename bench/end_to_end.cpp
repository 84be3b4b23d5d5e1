// Benchmark 5: one compile end to end through a private Apache, against
// running fpc alone and against curl posting the same form.
#include <iostream>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

void EndToEndBenchmarks() {
  const TPrivateSite site("apache");
  if (!site.ok()) {
    std::cerr << "the Apache site did not start; skipping the end-to-end benchmarks\n" << site.start_log();
    return;
  }
  // The compiles write their output beside this copy of the source, not into the source tree.
  const std::string sources = site.AddExamples("src");
  const std::string hello = sources + "/hello/hello.pas";
  const std::string out_dir = "-FE" + sources + "/hello";

  const TProcessPlan kiln = Command(
      {bin_dir + "/client/cli/kiln", "==" + site.domain(), "==/cgi-bin/kiln/kilnserv", hello, out_dir});
  const std::string vs_fpc_row = "5. end to end: kiln -> Apache -> kilnserv -> fpc, vs fpc alone";
  // One checked run before any timing: if the page lacks the linker's line, Succeeds() records a
  // failed row and both comparisons are skipped.
  if (!Succeeds(kiln, "Linking " + sources + "/hello/hello\n", vs_fpc_row)) return;
  // The direct compile puts its output in work_dir, apart from the files that the site's compiles
  // write.
  const TProcessPlan direct = Command({"/usr/bin/fpc", hello, "-FE" + work_dir}, {"PATH=/usr/bin:/bin"});
  const TPairResult vs_fpc = TimePair(Timed(kiln), Timed(direct), 15, AtMost(1.15));
  AddRow(vs_fpc_row, Seconds(vs_fpc.Ours), Seconds(vs_fpc.Reference), vs_fpc, "within 1.15x", AtMost(1.15));

  // The form names the same source and the same -FE option as the kiln command, so both clients
  // ask the server for the same compile. That leaves only the client to differ, hence the narrower
  // goal.
  const TProcessPlan curl =
      Command({"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw",
               "param0=" + hello + "&param1=" + out_dir + "&compilepath=fpc&cmd=compile", site.url()});
  const TPairResult vs_curl = TimePair(Timed(kiln), Timed(curl), 15, AtMost(1.05));
  AddRow("5. end to end: kiln vs curl posting the same form", Seconds(vs_curl.Ours),
         Seconds(vs_curl.Reference), vs_curl, "within 1.05x", AtMost(1.05));
}

const bool registered = RegisterBenchGroup({"end-to-end", 5, EndToEndBenchmarks});

}  // namespace
