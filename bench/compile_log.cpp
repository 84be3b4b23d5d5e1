// Benchmark 12: what the compile log costs a request, seen by the client:
// curl posting to a private Apache whose kilnserv writes the log, against
// the same site without it, for a compiler that answers at once (fpc -iV)
// and for a compile of the hello sample; and the log line's own work timed
// alone, added to the request that answers at once.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "bench/harness.h"
#include "server/compile/compile_log.h"
#include "tests/support/site.h"

namespace {

void CompileLogBenchmark() {
  // A folder that the web server's user writes the log in.
  const std::string log = MakeTempDir();
  chmod(log.c_str(), 0755);
  RunQuietly(Command({"/bin/chown", "www-data", log}));
  const TPrivateSite logged("apache", "", {"KILNSERV_LOG=" + log + "/compile.log"});
  const TPrivateSite unlogged("apache");
  if (!logged.ok() || !unlogged.ok()) {
    std::cerr << "an Apache site did not start; skipping the compile log benchmark\n"
              << logged.start_log() << unlogged.start_log();
    RemoveTree(log);
    return;
  }
  const auto post = [](const TPrivateSite& site, const std::string& form) {
    return Command({"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw", form, site.url()});
  };
  const auto form = [](const TPrivateSite& site, const std::string& option) {
    const std::string sources = site.folder() + "/src/examples";
    return "param0=" + sources + "/hello/hello.pas&param1=" + option + "&compilepath=fpc&cmd=compile";
  };
  for (const TPrivateSite* site : {&logged, &unlogged}) site->AddExamples("examples");
  const std::string out = logged.folder() + "/src/examples/hello";
  const std::string unlogged_out = unlogged.folder() + "/src/examples/hello";

  const TPairResult at_once = TimePair(Timed(post(logged, form(logged, "-iV"))),
                                       Timed(post(unlogged, form(unlogged, "-iV"))), 100, AtMost(1.02));
  const bool written = !ReadFile(log + "/compile.log").empty();
  std::cout << "check compile log: "
            << (written ? "the logged site wrote its log" : "THE LOGGED SITE WROTE NO LOG") << std::endl;
  AddRow("12. compile log on vs off: a request whose compiler answers at once (fpc -iV)",
         Seconds(at_once.Ours), Seconds(at_once.Reference), at_once, "within 1.02x", AtMost(1.02));
  // The log's own work, timed alone: on a busy machine it is lost in the noise of whole requests.
  const std::string own = log + "/own.log";
  TCompileRecord record;
  record.RemoteAddr = "192.0.2.7";
  record.Source = logged.folder() + "/src/examples/hello/hello.pas";
  constexpr int kLines = 2000;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    AppendCompileLog(own, CompileLogLine(record, now));
  }
  const double line =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kLines;
  std::cout << "compile log: one line's own work takes " << line * 1e6 << " us" << std::endl;
  const double with_line = (at_once.Reference + line) / at_once.Reference;
  AddRow(
      "12. compile log: one line's own work (format, open, write), added to a request that answers at once",
      Seconds(at_once.Reference + line), Seconds(at_once.Reference), with_line, "within 1.02x",
      with_line <= 1.02);
  const TPairResult compile =
      TimePair(Timed(post(logged, form(logged, "-FE" + out))),
               Timed(post(unlogged, form(unlogged, "-FE" + unlogged_out))), 31, AtMost(1.02));
  AddRow("12. compile log on vs off: a compile of the hello sample", Seconds(compile.Ours),
         Seconds(compile.Reference), compile, "within 1.02x", AtMost(1.02));
  RemoveTree(log);
}

const bool registered = RegisterBenchGroup({"compile-log", 12, CompileLogBenchmark});

}  // namespace
