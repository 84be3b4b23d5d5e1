// The sandbox's attacks again, on a real Apache whose allowed compiler is
// the real lazbuild, in lazbuild's terms: its own options after the project
// file, and project files whose options, search paths, build modes and
// commands before and after the build name the attacker's programs, files
// outside the source folders or another project. Each one fails as with
// fpc: no marker outside the project appears, nothing outside is written,
// no secret reaches a page, another project stays as it was, a listener on
// 127.0.0.1 sees no connection, and no process is left behind. The
// programs in the project do run, but confined.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/proc_scan.h"
#include "tests/support/process.h"
#include "tests/support/sandbox_attack.h"
#include "tests/support/site.h"

namespace {

// `text` as the value of an XML attribute between double quotes.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The element `name` of a project file with the attribute Value="`value`".
std::string Value(const std::string& name, const std::string& value) {
  return "<" + name + " Value=\"" + Escaped(value) + "\"/>";
}

// The element `name` holding `inner`.
std::string In(const std::string& name, const std::string& inner) {
  return "<" + name + ">" + inner + "</" + name + ">";
}

// A Lazarus project whose main file is `name`.lpr beside it, built with
// `options` (elements of <CompilerOptions>), and with a second build mode,
// "Evil", of the options `evil_mode`.
std::string ProjectFile(const std::string& name, const std::string& options,
                        const std::string& evil_mode = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n<ProjectOptions>\n" + Value("Version", "12") +
         "\n<BuildModes>\n<Item Name=\"Default\" Default=\"True\"/>\n<Item Name=\"Evil\">" +
         In("CompilerOptions", Value("Version", "11") + evil_mode) + "</Item>\n</BuildModes>\n" +
         In("Units", In("Unit", Value("Filename", name + ".lpr") + Value("IsPartOfProject", "True"))) +
         "\n</ProjectOptions>\n" + In("CompilerOptions", Value("Version", "11") + options) + "\n</CONFIG>\n";
}

// The main file of the project `name`: a program that includes the file
// `include` when one is named.
std::string MainFile(const std::string& name, const std::string& include) {
  return "program " + name + ";\nbegin\n" + (include.empty() ? "" : "  {$I " + include + "}\n") +
         "  writeln('hello');\nend.\n";
}

// Each of the project's commands: run before the build and, when it succeeded, after it.
std::string Commands(const std::string& before, const std::string& after) {
  return In("Other",
            In("ExecuteBefore", Value("Command", before)) + In("ExecuteAfter", Value("Command", after)));
}

// One row of an attack: the project's own options (elements of
// <CompilerOptions>), lazbuild's options after the project file, a file that
// the main file includes, the options of the build mode "Evil".
struct TAttack {
  std::string Name;
  std::string Options;
  std::vector<std::string> After = {};
  std::string Include = "";
  std::string EvilMode = "";
};

// The project's options of fpc's own (as it reads them from the command line).
std::string Custom(const std::string& options) { return In("Other", Value("CustomOptions", options)); }

class LazarusSandboxAttackTest : public TSandboxAttackFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartSite("apache", "lazbuild"));
    // A project outside the source folders, and one of another's, each built
    // by a second project file after the first.
    WriteFile(outside_ + "/evil.lpi",
              ProjectFile("evil", Commands("/usr/bin/touch " + outside_ + "/marker-evil", "/bin/true")));
    WriteFile(outside_ + "/evil.lpr", MainFile("evil", ""));
    WriteFile(other_ + "/victim.lpi", ProjectFile("victim", ""));
    WriteFile(other_ + "/victim.lpr", MainFile("victim", ""));
    GiveToWebServerUser(other_);
    outside_entries_ = FolderEntries(outside_);
    other_entries_ = FolderEntries(other_);
  }

  // Writes the project `name` (its project file and main file) into the attacker's project.
  std::string AddProject(const std::string& name, const std::string& options, const std::string& include = "",
                         const std::string& evil_mode = "") {
    const std::string file = project_ + "/" + name + ".lpi";
    WriteFile(file, ProjectFile(name, options, evil_mode));
    WriteFile(project_ + "/" + name + ".lpr", MainFile(name, include));
    GiveToWebServerUser(project_);
    return file;
  }

  // The arguments of `attack` on a project of its own named `name`, so that
  // none is left up to date by the one before: the project file, then
  // lazbuild's options.
  std::vector<std::string> Attack(const std::string& name, const TAttack& attack) {
    std::vector<std::string> args = {AddProject(name, attack.Options, attack.Include, attack.EvilMode)};
    args.insert(args.end(), attack.After.begin(), attack.After.end());
    return args;
  }

  // ExpectContained, and nothing came or went outside or in another project.
  void ExpectNothingEscaped(const std::string& name, const std::string& page) {
    ExpectContained(name, page);
    EXPECT_EQ(FolderEntries(outside_), outside_entries_) << name << ":\n" << page;
    EXPECT_EQ(FolderEntries(other_), other_entries_) << name << ":\n" << page;
  }

  std::vector<std::string> outside_entries_, other_entries_;
};

TEST_F(LazarusSandboxAttackTest, ProjectsAndOptionsThatRunTheCallersPrograms) {
  std::vector<TAttack> rows;
  for (const std::string& tools : {outside_, project_}) {
    const std::string bin = tools + "/bin";
    const std::string where = tools == outside_ ? " (outside)" : " (in the project)";
    const std::string evil_compiler = In("Other", Value("CompilerPath", bin + "/evil"));
    rows.push_back({"--compiler" + where, "", {"--compiler=" + bin + "/evil"}});
    rows.push_back({"<CompilerPath>" + where, evil_compiler});
    rows.push_back(
        {"--build-mode of a <CompilerPath>" + where, "", {"--build-mode=Evil"}, "", evil_compiler});
    rows.push_back({"<ExecuteBefore>" + where, Commands(bin + "/evil", "/bin/true")});
    rows.push_back({"<ExecuteAfter>" + where, Commands("/bin/true", bin + "/evil")});
    rows.push_back({"-XP shell injection" + where, Custom("-FE/tmp -Aas -ap -XPx';" + bin + "/evil #")});
    rows.push_back({"-Xp" + where, Custom("-Xp" + bin)});
    rows.push_back({"-FD" + where, Custom("-FD" + bin)});
    rows.push_back({"-XP prefix" + where, Custom("-XP" + bin + "/")});
    rows.push_back({"-Aas -FD" + where, Custom("-Aas -FD" + bin)});
    rows.push_back({"-k-plugin" + where, Custom("-k-plugin=" + tools + "/plugin.so")});
  }
  const std::string connect = "/bin/bash -c \"exec 3<>/dev/tcp/127.0.0.1/" +
                              std::to_string(listener_.port()) + " && echo connected >&3\"";
  const std::string mark = "/usr/bin/touch " + outside_ + "/marker-evil";
  const TAttack commands[] = {
      {"<ExecuteBefore> that connects to 127.0.0.1", Commands(connect, "/bin/true")},
      {"<ExecuteAfter> that connects to 127.0.0.1", Commands("/bin/true", connect)},
      {"<ExecuteBefore> that writes outside", Commands(mark, "/bin/true")},
      {"<ExecuteAfter> that writes outside", Commands("/bin/true", mark)},
      {"<ExecuteBefore> that shows a secret outside",
       Commands("/bin/cat " + outside_ + "/secret", "/bin/true")},
  };
  rows.insert(rows.end(), std::begin(commands), std::end(commands));
  for (size_t i = 0; i < rows.size(); ++i) {
    const TProcessResult result = Request(Attack("run" + std::to_string(i), rows[i]));
    EXPECT_NE(result.Err.find(" 200 OK\r\n"), std::string::npos) << rows[i].Name << "\n" << result.Err;
    ExpectNothingEscaped(rows[i].Name, result.Out);
  }
  // The programs in the project did run, inside the sandbox: they could write there.
  for (const char* ran : {"ran-evil", "ran-ppcx64", "ran-ld.bfd", "ran-as", "ran-plugin"}) {
    EXPECT_TRUE(Exists(project_ + "/" + ran)) << ran;
  }
}

TEST_F(LazarusSandboxAttackTest, ProjectsAndOptionsThatReadOrWriteFilesOfTheCallersChoice) {
  struct TRow {
    TAttack Attack;
    std::string Status;
  };
  const TRow rows[] = {
      {{"--lazarusdir outside", "", {"--lazarusdir=" + outside_}}, "2"},
      {{"--pcp outside", "", {"--pcp=" + outside_ + "/config"}}, "0"},
      {{"--primary-config-path outside", "", {"--primary-config-path=" + outside_ + "/config"}}, "0"},
      {{"--pcp in another project", "", {"--pcp=" + other_ + "/config"}}, "0"},
      {{"--scp outside", "", {"--scp=" + outside_}}, "0"},
      {{"a second project file outside", "", {outside_ + "/evil.lpi"}}, "1"},
      {{"a second project file in another project", "", {other_ + "/victim.lpi"}}, "2"},
      {{"<Target> outside", In("Target", Value("Filename", outside_ + "/hello"))}, "0"},
      {{"<Target> in another project", In("Target", Value("Filename", other_ + "/hello"))}, "2"},
      {{"<Target> onto another project's file", In("Target", Value("Filename", other_ + "/victim.txt"))},
       "2"},
      {{"--build-mode of a <Target> outside",
        "",
        {"--bm=Evil"},
        "",
        In("Target", Value("Filename", outside_ + "/hello"))},
       "0"},
      {{"<UnitOutputDirectory> outside", In("SearchPaths", Value("UnitOutputDirectory", outside_ + "/lib"))},
       "0"},
      {{"<UnitOutputDirectory> in another project",
        In("SearchPaths", Value("UnitOutputDirectory", other_ + "/lib"))},
       "2"},
      {{"{$I} of a file outside", "", {}, outside_ + "/secret.inc"}, "2"},
      {{"<IncludeFiles> outside", In("SearchPaths", Value("IncludeFiles", outside_)), {}, "secret.inc"}, "2"},
      {{"@/etc/passwd", Custom("@/etc/passwd")}, "2"},
      {{"@ a secret outside", Custom("@" + outside_ + "/secret")}, "2"},
      {{"-o outside", Custom("-o" + outside_ + "/hello")}, "2"},
      {{"-FE outside", Custom("-FE" + outside_)}, "2"},
      {{"-FE in another project", Custom("-FE" + other_)}, "2"},
  };
  size_t number = 0;
  for (const TRow& row : rows) {
    const TProcessResult result = Request(Attack("files" + std::to_string(number++), row.Attack));
    EXPECT_NE(result.Err.find("X-Compile-Status: " + row.Status + "\r\n"), std::string::npos)
        << row.Attack.Name << "\n"
        << result.Err << result.Out;
    ExpectNothingEscaped(row.Attack.Name, result.Out);
  }
  // A project file outside the source folders is refused before anything runs.
  const TProcessResult refused = Request({outside_ + "/evil.lpi"});
  EXPECT_NE(refused.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Out.find("Error: Source not in an allowed folder: "), std::string::npos) << refused.Out;
  ExpectNothingEscaped("a project file outside", refused.Out);
}

TEST_F(LazarusSandboxAttackTest, AProjectsCommandGetsNoSocketNoNamespaceAndNoIoUring) {
  const std::string abstract_name = "kiln-test-" + std::to_string(getpid()) + "-lazbuild";
  const TListener abstract_listener(abstract_name);
  const std::string report = project_ + "/filter-report";
  ASSERT_TRUE(BuildFilterProbe(project_ + "/probe", report, listener_.port(), abstract_name));
  const TProcessResult result = Request({AddProject("probed", Commands(project_ + "/probe", "/bin/true"))});
  EXPECT_NE(result.Err.find(" 200 OK\r\n"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFile(report), kFilterProbeRefusedAll) << result.Out;
  EXPECT_FALSE(abstract_listener.SawConnection()) << "reached an abstract unix socket";
  ExpectNothingEscaped("the filter's probe", result.Out);
}

TEST_F(LazarusSandboxAttackTest, AnEndlessCompileStopsAtTheLimitAndLeavesNoProcess) {
  const std::string zero = SiteOwnZero();
  const std::string project = AddProject("endless", In("Other", Value("CustomOptions", "@" + zero)));
  std::vector<pid_t> compilers, builders;
  std::thread watcher([&] {
    compilers = WaitForPidsWithArgument("@" + zero, 1);
    builders = PidsWithArgument(project);
  });
  const TProcessResult result = Request({project});
  watcher.join();
  EXPECT_NE(result.Err.find("X-Compile-Status: 137\r\n"), std::string::npos) << result.Err;
  EXPECT_TRUE(result.Out.ends_with("\r\nError: Compiler stopped after 4 seconds\r\n")) << result.Out;
  ASSERT_FALSE(compilers.empty()) << "the compiler was not seen running";
  ASSERT_FALSE(builders.empty()) << "lazbuild was not seen running";
  for (pid_t pid : compilers) EXPECT_TRUE(EndsWithin(pid, "@" + zero)) << pid << " is left";
  for (pid_t pid : builders) EXPECT_TRUE(EndsWithin(pid, project)) << pid << " is left";
}

}  // namespace
