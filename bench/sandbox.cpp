// Benchmark 11: what the compiler's sandbox costs. A compile of the hello
// sample through kilnserv (run as a CGI program, the real fpc) with the
// sandbox against fpc alone and against kilnserv without the sandbox, the
// per-request overhead of a compiler that exits at once, with the sandbox,
// without it and in bubblewrap's least sandbox, and the sandbox's cost
// against that of the least sandbox; hello through Apache, and 16 clients
// compiling for at least 30 s, with the sandbox and without; a program of
// 20 units; and what making the system call filter at each start would
// cost against the program that the build made. Every compile is checked
// for its link line before it is timed. The sandbox's /dev is the device
// folder that the package makes, where the benchmark can make one (as root).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <iostream>

#include "bench/harness.h"
#include "server/compile/compile_filter.h"
#include "tests/support/site.h"

namespace {

// Twenty units of about 245 lines each and a program that uses them all.
std::string AddTwentyUnits(const std::string& project) {
  std::string program = "program many;\nuses";
  for (int unit = 0; unit < 20; ++unit) {
    const std::string name = "unit" + std::to_string(unit);
    std::string text = "unit " + name + ";\ninterface\n";
    for (int f = 0; f < 30; ++f) text += "function F" + std::to_string(f) + "(x: longint): longint;\n";
    text += "implementation\n";
    for (int f = 0; f < 30; ++f) {
      text += "function F" + std::to_string(f) +
              "(x: longint): longint;\nvar i, r: longint;\nbegin\n  r := x;\n"
              "  for i := 1 to " +
              std::to_string(f + 1) + " do r := r * 3 + i;\n  F" + std::to_string(f) + " := r;\nend;\n";
    }
    WriteFile(project + "/" + name + ".pas", text + "end.\n");
    program += std::string(unit == 0 ? " " : ", ") + name;
  }
  program += ";\nbegin\n  writeln(unit0.F1(1) + unit19.F29(2));\nend.\n";
  WriteFile(project + "/many.pas", program);
  return project + "/many.pas";
}

// The rows that run kilnserv themselves run it, and what it is weighed against, as a web server
// does: as www-data when the benchmark runs as root, from the CGI folder, with a runtime folder of
// that user's. Run as root, bubblewrap would make two mounts more (it covers the folders of /proc
// that root may write), which no web server's kilnserv pays.
TProcessPlan AsWebServer(TProcessPlan plan) {
  plan.AsWebServerUser = true;
  return plan;
}

void SandboxBenchmarks(const std::string& devices) {
  const std::string cgi_dir = work_dir + "/sandbox-cgi";
  const std::string runtime_dir = work_dir + "/sandbox-run";
  const std::string sources = work_dir + "/sandbox-src";
  const std::string project = sources + "/hello";
  for (const std::string& folder : {cgi_dir, runtime_dir, sources, project}) mkdir(folder.c_str(), 0755);
  // Copies in the CGI folder, which www-data reaches wherever the build lies.
  const std::string kilnserv = cgi_dir + "/kilnserv", spawn_floor = cgi_dir + "/spawn_floor";
  WriteFile(kilnserv, ReadFile(bin_dir + "/server/compile/kilnserv"), 0755);
  WriteFile(spawn_floor, ReadFile(bin_dir + "/bench/spawn_floor"), 0755);
  symlink("/usr/bin/fpc", (cgi_dir + "/fpc").c_str());
  WriteFile(project + "/hello.pas", ReadFile(source_dir + "/examples/hello/hello.pas"));
  const std::string hello = project + "/hello.pas";
  GiveToWebServerUser(sources);
  GiveToWebServerUser(runtime_dir);
  const std::string form = "application/x-www-form-urlencoded";
  const std::string sandbox_on = "KILNSERV_SANDBOX=on", sandbox_off = "KILNSERV_SANDBOX=off";

  // kilnserv run from the CGI folder on the form kept in `body_file`, with `settings` besides the
  // source folder and the device folder.
  const auto post_with = [&](const std::string& body_file, size_t size, std::vector<std::string> settings) {
    settings.insert(settings.end(), {"KILNSERV_SOURCES=" + sources, devices});
    TProcessPlan plan = CgiPost(kilnserv, body_file, size, form, settings, runtime_dir);
    plan.Cwd = cgi_dir;
    return AsWebServer(plan);
  };
  const std::string compile = "param0=" + hello + "&param1=-FE" + project + "&compilepath=fpc&cmd=compile";
  const std::string compile_file = work_dir + "/sandbox-compile.body";
  WriteFile(compile_file, compile);
  const auto compile_with = [&](const std::string& sandbox) {
    return post_with(compile_file, compile.size(), {sandbox});
  };
  const std::string linking = "Linking " + project + "/hello";
  const TProcessPlan fpc =
      AsWebServer(Command({"/usr/bin/fpc", hello, "-FE" + project}, {"PATH=/usr/bin:/bin"}));
  const std::string vs_fpc_row = "11. a compile through kilnserv with the sandbox, vs fpc alone";
  if (Succeeds(compile_with(sandbox_on), linking, vs_fpc_row) && Succeeds(fpc, linking, vs_fpc_row)) {
    const TPairResult vs_fpc = TimePair(Timed(compile_with(sandbox_on)), Timed(fpc), 15, AtMost(1.15));
    AddRow(vs_fpc_row, Seconds(vs_fpc.Ours), Seconds(vs_fpc.Reference), vs_fpc, "within 1.15x", AtMost(1.15));
  }
  const std::string vs_off_row = "11. a compile through kilnserv with the sandbox, vs without";
  if (Succeeds(compile_with(sandbox_off), linking, vs_off_row)) {
    const TPairResult vs_off =
        TimePair(Timed(compile_with(sandbox_on)), Timed(compile_with(sandbox_off)), 15, AtMost(1.15));
    AddRow(vs_off_row, Seconds(vs_off.Ours), Seconds(vs_off.Reference), vs_off, "within 1.15x", AtMost(1.15));
  }

  // A real project: the fixed cost of the sandbox against a compile of 20 units, all built again.
  const std::string many_project = sources + "/many";
  mkdir(many_project.c_str(), 0755);
  const std::string many = "param0=" + AddTwentyUnits(many_project) + "&param1=-FE" + many_project +
                           "&param2=-B&compilepath=fpc&cmd=compile";
  GiveToWebServerUser(many_project);
  const std::string many_file = work_dir + "/sandbox-many.body";
  WriteFile(many_file, many);
  const auto many_with = [&](const std::string& sandbox) {
    return post_with(many_file, many.size(), {sandbox});
  };
  const std::string units_row =
      "11. a program of 20 units (4,900 lines, -B) through kilnserv, with the sandbox vs without";
  const std::string many_linked = "Linking " + many_project + "/many";
  if (Succeeds(many_with(sandbox_on), many_linked, units_row) &&
      Succeeds(many_with(sandbox_off), many_linked, units_row)) {
    // A round takes two compiles of about 0.14 s: a minute gives the rounds that a ratio near its goal
    // needs to be decided.
    const TPairResult units =
        TimePair(Timed(many_with(sandbox_on)), Timed(many_with(sandbox_off)), 9, AtMost(1.05), 60);
    AddRow(units_row, Seconds(units.Ours), Seconds(units.Reference), units, "within 1.05x", AtMost(1.05));
  }

  // A compiler that exits at once: what one request costs beyond the compiler. It lies in /usr, as
  // fpc and lazbuild do, so that the sandbox is laid out as for them: a compiler elsewhere is
  // shown by a mount of its folder more.
  const std::string quick = "/usr/bin/true";
  const std::string empty = "param0=" + hello + "&compilepath=" + quick + "&cmd=compile";
  const std::string empty_file = work_dir + "/sandbox-empty.body";
  WriteFile(empty_file, empty);
  const auto request_with = [&](const std::string& sandbox) {
    return post_with(empty_file, empty.size(), {"KILNSERV_COMPILERS=*", sandbox});
  };
  const std::string request_row = "11. per-request overhead with the sandbox, vs without";
  if (!Succeeds(request_with(sandbox_on), "X-Compile-Status: 0\r\n", request_row) ||
      !Succeeds(request_with(sandbox_off), "X-Compile-Status: 0\r\n", request_row))
    return;
  const TProcessPlan floor = AsWebServer(Command({spawn_floor, quick}));
  const TPairResult on = TimePair(Timed(request_with(sandbox_on)), Timed(floor), 100);
  const TPairResult off = TimePair(Timed(request_with(sandbox_off)), Timed(floor), 100);
  AddRow("11. per-request overhead with the sandbox, vs spawn-and-wait", Seconds(on.Ours),
         Seconds(on.Reference), on, "reported", {});
  AddRow("11. per-request overhead without the sandbox, vs spawn-and-wait", Seconds(off.Ours),
         Seconds(off.Reference), off, "reported", {});
  const TPairResult on_off = TimePair(Timed(request_with(sandbox_on)), Timed(request_with(sandbox_off)), 100);
  AddRow(request_row, Seconds(on_off.Ours), Seconds(on_off.Reference), on_off, "reported", {});

  // The same compiler in bubblewrap's least sandbox: a user and a mount namespace with the host's
  // root read-only. What bubblewrap costs in any call (its start, its namespaces, the unmounts of
  // its root change and its end) against what the sandbox costs a request: each round times the
  // four back to back, and its ratio is (with - without) / (least sandbox - spawn-and-wait).
  const TProcessPlan least =
      AsWebServer(Command({spawn_floor, "/usr/bin/bwrap", "--unshare-user", "--ro-bind", "/", "/", quick}));
  const TPairResult bare = TimePair(Timed(least), Timed(floor), 100);
  AddRow("11. bubblewrap's least sandbox around that compiler, vs spawn-and-wait", Seconds(bare.Ours),
         Seconds(bare.Reference), bare, "reported", {});
  const auto with = Timed(request_with(sandbox_on)), without = Timed(request_with(sandbox_off)),
             in_least = Timed(least), spawned = Timed(floor);
  const TPairResult cost = PairedRounds(
      [&](bool ours_first) {
        return InTurn(
            ours_first, [&] { return with() - without(); }, [&] { return in_least() - spawned(); });
      },
      100, AtMost(1.9));
  AddRow(
      "11. the sandbox's cost per request (with - without) against bubblewrap's least sandbox "
      "(least - spawn-and-wait)",
      Seconds(cost.Ours), Seconds(cost.Reference), cost, "within 1.9x", AtMost(1.9));
}

// Seconds per run of handing bubblewrap the filter through a pipe, made by
// libseccomp in the run or as the build made it.
double FilterHandOver(bool make, int runs) {
  const std::string_view program = CompileFilterProgram();
  std::string read_back(program.size() + 1, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (int run = 0; run < runs; ++run) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    const bool written =
        make ? WriteCompileFilter(ends[1])
             : write(ends[1], program.data(), program.size()) == static_cast<ssize_t>(program.size());
    close(ends[1]);
    if (!written ||
        read(ends[0], read_back.data(), read_back.size()) != static_cast<ssize_t>(program.size())) {
      std::cerr << "the filter did not go through the pipe whole\n";
    }
    close(ends[0]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void FilterBenchmark() {
  const TPairResult made =
      TimePair([] { return FilterHandOver(true, 500); }, [] { return FilterHandOver(false, 500); }, 5);
  AddRow("11. the system call filter made by libseccomp at each start, vs the program made at build time",
         Number(made.Ours * 1e6, "%.1f us"), Number(made.Reference * 1e6, "%.1f us"), made.ratio(),
         "reported", true);
}

void ApacheBenchmarks(const std::string& devices) {
  const TPrivateSite on("apache", "", {devices});
  const TPrivateSite off("apache", "", {devices, "KILNSERV_SANDBOX=off"});
  if (!on.ok() || !off.ok()) {
    std::cerr << "an Apache site did not start; skipping the sandbox benchmarks through Apache\n"
              << on.start_log() << off.start_log();
    return;
  }
  constexpr int kClients = 16;
  const std::string on_projects = AddHelloProjects(on, kClients);
  const std::string off_projects = AddHelloProjects(off, kClients);
  const auto kiln = [](const TPrivateSite& site, const std::string& projects) {
    const std::string project = projects + "/p0";
    return Command({bin_dir + "/client/cli/kiln", "==" + site.domain(), "==/cgi-bin/kiln/kilnserv",
                    project + "/hello.pas", "-FE" + project});
  };
  const std::string hello_row = "11. hello through Apache with kiln, with the sandbox vs without";
  const auto linking = [](const std::string& projects) { return "Linking " + projects + "/p0/hello\n"; };
  if (!Succeeds(kiln(on, on_projects), linking(on_projects), hello_row) ||
      !Succeeds(kiln(off, off_projects), linking(off_projects), hello_row))
    return;
  const TPairResult hello =
      TimePair(Timed(kiln(on, on_projects)), Timed(kiln(off, off_projects)), 21, AtMost(1.12));
  AddRow(hello_row, Seconds(hello.Ours), Seconds(hello.Reference), hello, "within 1.12x", AtMost(1.12));

  // Apache starts its workers on demand: a short load on each first.
  CompileMany(on.domain(), on_projects, kClients, 200);
  CompileMany(off.domain(), off_projects, kClients, 200);
  // Rounds of 5 s with the sandbox and 5 s without, in turns which first, so that a change in the
  // machine's load meets both alike: at least 30 s each, and up to 4 minutes for a decision.
  int failed_with = 0, failed_without = 0;
  const auto rate = [&](const TPrivateSite& site, const std::string& projects, int& failed) {
    const TCompileLoad load = CompileMany(site.domain(), projects, kClients, INT_MAX, 5);
    failed += load.Failed;
    return load.Compiles / load.Seconds;
  };
  const TPairResult load = PairedRounds(
      [&](bool ours_first) {
        return InTurn(
            ours_first, [&] { return rate(on, on_projects, failed_with); },
            [&] { return rate(off, off_projects, failed_without); });
      },
      6, AtLeast(0.88), 240);
  TPairResult counted = load;
  counted.Failures = failed_with + failed_without;
  AddRow(
      "11. 16 clients compiling hello through Apache, each its own project, with the sandbox vs without "
      "(compiles/s in rounds of 5 s each; ratio = rate with / rate without)",
      Number(load.Ours, "%.1f/s") + ", " + std::to_string(failed_with) + " failed",
      Number(load.Reference, "%.1f/s") + ", " + std::to_string(failed_without) + " failed", counted,
      "at least 0.88x, no failed page", AtLeast(0.88));
}

// The sandbox's /dev is a device folder, as the package makes it, where the benchmark can make one.
std::string DevicesSetting() {
  const std::string folder = work_dir + "/sandbox-dev";
  if (MakeDeviceFolder(folder)) return "KILNSERV_DEVICES=" + folder;
  std::cerr << "no device folder made (only root makes devices, where it may): the sandbox's /dev is a "
               "mount for each device in the sandbox's rows\n";
  return "KILNSERV_DEVICES=";
}

void SandboxGroup() {
  const std::string devices = DevicesSetting();
  SandboxBenchmarks(devices);
  FilterBenchmark();
  ApacheBenchmarks(devices);
}

const bool registered = RegisterBenchGroup({"sandbox", 11, SandboxGroup});

}  // namespace
