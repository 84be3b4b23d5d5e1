// Lazarus projects through a real Apache with the real lazbuild, confined:
// both builds of kiln name lazbuild for a .lpi file; a console project with
// a unit in a folder of its own builds, links and runs; an LCL project
// builds with the widgetset without a GUI (`--ws=nogui`); a broken unit gives
// its error line and lazbuild's exit status as kiln's, also with the
// unit's local path through a mapping of kiln.cfg; and the project
// holds afterwards only its sources, lib/ and the program, all the web
// server's user's, none of lazbuild's, instantfpc's or fppkg's own files.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

class EndToEndLazarusTest : public TCopiedClientTest {
 protected:
  void SetUp() override {
    TCopiedClientTest::SetUp();
    if (IsSkipped()) return;
    site_ = std::make_unique<TPrivateSite>("apache", "",
                                           std::vector<std::string>{"KILNSERV_COMPILERS=fpc:lazbuild"});
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    // The name that kiln sends, beside kilnserv as the site's "fpc" is.
    const std::string link = site_->folder() + "/cgi-bin/kiln/lazbuild";
    ASSERT_EQ(symlink("/usr/bin/lazbuild", link.c_str()), 0);
    projects_ = site_->folder() + "/src/lazarus";
    TProcessPlan copy;
    copy.Argv = {"/bin/cp", "-r", std::string(KILN_SOURCE_DIR) + "/tests/lazarus", projects_};
    ASSERT_EQ(RunProcess(copy).ExitStatus, 0);
    GiveToWebServerUser(projects_);
  }
  void TearDown() override {
    TCopiedClientTest::TearDown();
    site_.reset();
  }

  // kiln on `project_file` with `options` after it, as a user gives lazbuild's own.
  TProcessResult Build(const std::string& project_file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv",
                                     projects_ + "/" + project_file};
    args.insert(args.end(), options.begin(), options.end());
    return RunKiln(args, {}, 180);
  }
  // Every entry under `folder`, relative to it, but those in lib/ (the build's units).
  static std::vector<std::string> EntriesBesideLib(const std::string& folder) {
    std::vector<std::string> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string relative = std::filesystem::relative(it->path(), folder).string();
      if (relative == "lib") it.disable_recursion_pending();
      entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  // The entries under `folder` that are not the web server's user's when the
  // test runs as root (then the site runs as www-data).
  static std::vector<std::string> NotTheWebServersUsers(const std::string& folder) {
    std::vector<std::string> others;
    const passwd* web = getpwnam("www-data");
    if (getuid() != 0 || web == nullptr) return others;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      struct stat info {};
      if (lstat(entry.path().c_str(), &info) == 0 && info.st_uid != web->pw_uid)
        others.push_back(entry.path());
    }
    return others;
  }

  std::unique_ptr<TPrivateSite> site_;
  std::string projects_;
};

TEST_P(EndToEndLazarusTest, ConsoleProjectBuildsRunsAndLeavesOnlyItsOutputs) {
  const TProcessResult result = Build("console/hello.lpi");
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 0) << out;
  EXPECT_NE(out.find("Compiler program: lazbuild\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Compiling ./units/greeting.pas\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Linking " + projects_ + "/console/hello\n"), std::string::npos) << out;
  TProcessPlan program;
  program.Argv = {projects_ + "/console/hello"};
  EXPECT_EQ(RunProcess(program).Out, "Hello from Lazarus\n");
  EXPECT_EQ(
      EntriesBesideLib(projects_ + "/console"),
      (std::vector<std::string>{"hello", "hello.lpi", "hello.lpr", "lib", "units", "units/greeting.pas"}));
  EXPECT_EQ(NotTheWebServersUsers(projects_ + "/console"), std::vector<std::string>());
}

TEST_P(EndToEndLazarusTest, BrokenUnitGivesItsErrorLineAndLazbuildsStatus) {
  const TProcessResult result = Build("broken/broken.lpi");
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 2) << out;
  EXPECT_NE(out.find("\n" + projects_ +
                     "/broken/./units/greeting.pas(11,29) Error: (5000) Identifier not found "
                     "\"Undefined\"\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(EntriesBesideLib(projects_ + "/broken"),
            (std::vector<std::string>{"broken.lpi", "broken.lpr", "lib", "units", "units/greeting.pas"}));
}

// The user reaches the source folder through a folder of their own (a share,
// as a mount would give it), which kiln.cfg maps to the server's: kiln
// builds the server's project, and the error line names the unit by its
// local path, without lazbuild's "./" and with its message id.
TEST_P(EndToEndLazarusTest, BrokenUnitThroughAMappingGivesItsErrorLineWithTheLocalPath) {
  const std::string share = dir_ + "/mnt/kiln-share";
  std::filesystem::create_directories(dir_ + "/mnt");
  ASSERT_EQ(symlink((site_->folder() + "/src").c_str(), share.c_str()), 0);
  const auto local = [&](const std::string& path) { return UserFileName(client(), share + path); };
  const std::string mapping = "\"" + local("/") + "\" = \"" + site_->folder() + "/src/\"";
  WriteFile(dir_ + "/kiln.cfg", site_->domain() + "\r\n/cgi-bin/kiln/kilnserv\r\n\r\n" + mapping + "\r\n");
  const TProcessResult result = RunKiln({local("/lazarus/broken/broken.lpi")}, {}, 180);
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 2) << out;
  const std::string head = SettingsEcho(site_->domain(), "/cgi-bin/kiln/kilnserv", true, "lazbuild") +
                           "Path mapping: " + mapping + "\nResponse code: 200\nResponse message: 200 OK\n";
  ASSERT_TRUE(out.starts_with(head)) << out;
  const std::string body = out.substr(head.size());
  EXPECT_NE(body.find("\n" + local("/lazarus/broken/units/greeting.pas") +
                      "(11,29) Error: (5000) Identifier not found \"Undefined\"\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find(site_->folder() + "/src/"), std::string::npos) << body;
  EXPECT_EQ(result.Out, Lines(out));
}

// The LCL with its widgetset without a GUI: the program needs no display, so
// it runs with an empty environment, where one built for GTK stops at once
// ("cannot open display").
TEST_P(EndToEndLazarusTest, LclProjectBuildsWithoutAGuiWidgetset) {
  const TProcessResult result = Build("nogui/formless.lpi", {"--ws=nogui"});
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 0) << out;
  EXPECT_NE(out.find("Linking " + projects_ + "/nogui/formless\n"), std::string::npos) << out;
  TProcessPlan program;
  program.Argv = {projects_ + "/nogui/formless"};  // no env: no DISPLAY
  EXPECT_EQ(RunProcess(program).ExitStatus, 0);
  EXPECT_EQ(EntriesBesideLib(projects_ + "/nogui"),
            (std::vector<std::string>{"formless", "formless.lpi", "formless.lpr", "lib"}));
}

INSTANTIATE_TEST_SUITE_P(Clients, EndToEndLazarusTest, kBothClients, TParamName());

}  // namespace
