// Benchmark 11: what the compiler's sandbox costs. A compile of the hello
// sample through kilnserv (run as a CGI program, the real fpc) with the
// sandbox against fpc alone and against kilnserv without the sandbox, and
// the per-request overhead of a compiler that exits at once, with the
// sandbox and without.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "bench/harness.h"

namespace {

void SandboxBenchmarks() {
  const std::string kilnserv = bin_dir + "/server/compile/kilnserv";
  const std::string cgi_dir = work_dir + "/sandbox-cgi";
  const std::string sources = work_dir + "/sandbox-src";
  const std::string project = sources + "/hello";
  mkdir(cgi_dir.c_str(), 0755);
  mkdir(sources.c_str(), 0755);
  mkdir(project.c_str(), 0755);
  symlink("/usr/bin/fpc", (cgi_dir + "/fpc").c_str());
  WriteFile(project + "/hello.pas", ReadFile(source_dir + "/examples/hello/hello.pas"));
  const std::string hello = project + "/hello.pas";
  const std::string form = "application/x-www-form-urlencoded";
  const std::string sandbox_on = "KILNSERV_SANDBOX=on", sandbox_off = "KILNSERV_SANDBOX=off";

  const std::string compile = "param0=" + hello + "&param1=-FE" + project + "&compilepath=fpc&cmd=compile";
  const std::string compile_file = work_dir + "/sandbox-compile.body";
  WriteFile(compile_file, compile);
  const auto compile_with = [&](const std::string& sandbox) {
    ProcessPlan plan = CgiPost(kilnserv, compile_file, compile.size(), form, {"KILNSERV_SOURCES=" + sources, sandbox});
    plan.cwd = cgi_dir;
    return plan;
  };
  const bool linked = OutputOf(compile_with(sandbox_on)).find("Linking") != std::string::npos;
  std::cout << "check sandbox: " << (linked ? "the confined fpc linked the sample" : "THE CONFINED FPC DID NOT LINK")
            << std::endl;
  const ProcessPlan fpc = Command({"/usr/bin/fpc", hello, "-FE" + project}, {"PATH=/usr/bin:/bin"});
  const PairResult vs_fpc = TimePair(Timed(compile_with(sandbox_on)), Timed(fpc), 15);
  AddRow("11. a compile through kilnserv with the sandbox, vs fpc alone", Seconds(vs_fpc.ours),
         Seconds(vs_fpc.reference), vs_fpc.ratio(), "within 1.15x", vs_fpc.ratio() <= 1.15);
  const PairResult vs_off = TimePair(Timed(compile_with(sandbox_on)), Timed(compile_with(sandbox_off)), 15);
  AddRow("11. a compile through kilnserv with the sandbox, vs without", Seconds(vs_off.ours),
         Seconds(vs_off.reference), vs_off.ratio(), "within 1.15x", vs_off.ratio() <= 1.15);

  // A compiler that exits at once: what one request costs beyond the compiler.
  const std::string fake = bin_dir + "/bench/fake_output";
  const std::string empty = "param0=" + hello + "&compilepath=" + fake + "&cmd=compile";
  const std::string empty_file = work_dir + "/sandbox-empty.body";
  WriteFile(empty_file, empty);
  const auto request_with = [&](const std::string& sandbox) {
    ProcessPlan plan = CgiPost(kilnserv, empty_file, empty.size(), form,
                               {"KILNSERV_SOURCES=" + sources, "KILNSERV_COMPILERS=*", "FAKE_LINES=0", sandbox});
    plan.cwd = cgi_dir;
    return plan;
  };
  const ProcessPlan floor = Command({bin_dir + "/bench/spawn_floor", fake}, {"FAKE_LINES=0"});
  const PairResult on = TimePair(Timed(request_with(sandbox_on)), Timed(floor), 100);
  const PairResult off = TimePair(Timed(request_with(sandbox_off)), Timed(floor), 100);
  AddRow("11. per-request overhead with the sandbox, vs spawn-and-wait", Seconds(on.ours), Seconds(on.reference),
         on.ratio(), "reported", true);
  AddRow("11. per-request overhead without the sandbox, vs spawn-and-wait", Seconds(off.ours), Seconds(off.reference),
         off.ratio(), "reported", true);
  AddRow("11. per-request overhead, with the sandbox vs without", Seconds(on.ours), Seconds(off.ours),
         off.ours > 0 ? on.ours / off.ours : 0, "reported", true);
}

const bool registered = RegisterBenchGroup({"sandbox", 11, SandboxBenchmarks});

}  // namespace
