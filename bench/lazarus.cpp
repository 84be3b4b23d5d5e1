// Benchmark 15: what building a Lazarus project through kiln costs beside
// building it at hand. The console project of the tests (a unit in a folder
// of its own) is built through Apache, where kilnserv runs lazbuild in its
// sandbox, and by lazbuild run here on a copy of the same project, in
// paired rounds.
#include <unistd.h>

#include <iostream>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

// A copy of the tests' console project at `path`; whether it was made.
bool CopyConsoleProject(const std::string& path) {
  return RunQuietly(Command({"/bin/cp", "-r", source_dir + "/tests/lazarus/console", path})).ExitStatus == 0;
}

void LazarusBenchmark() {
  const std::string row =
      "15. a console Lazarus project (a unit in a folder) through Apache with kiln, vs lazbuild here";
  const TPrivateSite site("apache", "", {"KILNSERV_COMPILERS=fpc:lazbuild"});
  if (!site.ok()) {
    std::cerr << "an Apache site did not start; skipping the Lazarus benchmark\n" << site.start_log();
    return;
  }
  // The name that kiln sends for a .lpi file, beside kilnserv as the site's "fpc" is.
  const std::string link = site.folder() + "/cgi-bin/kiln/lazbuild";
  const std::string remote = site.folder() + "/src/console", local = work_dir + "/lazarus-console";
  const std::string home = work_dir + "/lazarus-home";
  if (symlink("/usr/bin/lazbuild", link.c_str()) != 0 || !CopyConsoleProject(remote) ||
      !CopyConsoleProject(local) || RunQuietly(Command({"/bin/mkdir", "-p", home})).ExitStatus != 0) {
    std::cerr << "the Lazarus project could not be laid out; skipping the Lazarus benchmark\n";
    return;
  }
  GiveToWebServerUser(remote);
  const TProcessPlan kiln = Command({bin_dir + "/client/cli/kiln", "==" + site.domain(),
                                     "==/cgi-bin/kiln/kilnserv", remote + "/hello.lpi"});
  // lazbuild as a developer runs it, its own files in a home of its own.
  const TProcessPlan lazbuild =
      Command({"/usr/bin/lazbuild", local + "/hello.lpi"}, {"PATH=/usr/bin:/bin", "HOME=" + home});
  if (!Succeeds(kiln, "Linking " + remote + "/hello\n", row) ||
      !Succeeds(lazbuild, "Linking " + local + "/hello\n", row))
    return;
  const TPairResult result = TimePair(Timed(kiln), Timed(lazbuild), 15, AtMost(1.15));
  AddRow(row, Seconds(result.Ours), Seconds(result.Reference), result, "within 1.15x", AtMost(1.15));
}

const bool registered = RegisterBenchGroup({"lazarus", 15, LazarusBenchmark});

}  // namespace
