// Compiling the file open in an editor: the user reaches the site's document
// root through a folder of their own (a share, a mount), kiln.cfg maps that
// folder to the server's, and both builds of kiln, through a real Apache
// running the real Free Pascal compiler, compile the server's file and show
// the error line with the user's path. Without mappings the same run shows
// the server's bytes as they are, and a Windows path that the server cannot
// open gets the tip that names the mapping lines. A unit that the compiler
// names without its folder is shown in the local folder it was compiled in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/clients.h"
#include "tests/support/guide.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

const std::string kReport = "Response code: 200\nResponse message: 200 OK\n";
const std::string kBrokenFile = "/examples/broken/broken.pas";

class EndToEndPathMapTest : public TCopiedClientTest {
 protected:
  void SetUp() override {
    TCopiedClientTest::SetUp();
    if (IsSkipped()) return;
    site_ = std::make_unique<TPrivateSite>("apache");
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    site_->AddExamples("examples");
    // The user's own folder name for the source folder, as a mount would give it.
    share_ = dir_ + "/mnt/kiln-share";
    std::filesystem::create_directories(dir_ + "/mnt");
    ASSERT_EQ(symlink(SourceFolder().c_str(), share_.c_str()), 0);
  }
  void TearDown() override {
    TCopiedClientTest::TearDown();
    site_.reset();
  }
  std::string SourceFolder() const { return site_->folder() + "/src"; }
  // `path` under the share as the client's user writes it: on Windows on
  // drive Z: (wine's root folder), with "\" and in the case the editor chose.
  std::string Local(const std::string& path) const { return UserFileName(client(), share_ + path); }
  TProcessResult Run(const std::string& config_more, const std::string& source,
                     const std::vector<std::string>& more_args = {}) {
    WriteFile(dir_ + "/kiln.cfg", site_->domain() + "\r\n/cgi-bin/kiln/kilnserv\r\n" + config_more);
    std::vector<std::string> args = {source, "-vb"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    return RunKiln(args, {}, 120);
  }
  // The page kilnserv sends for the broken example with -vb, by curl.
  std::string PageByCurl() const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl",
                 "-s",
                 site_->url(),
                 "--data-urlencode",
                 "param0=" + SourceFolder() + kBrokenFile,
                 "--data-urlencode",
                 "param1=-vb",
                 "-d",
                 "compilepath=fpc",
                 "-d",
                 "cmd=compile"};
    plan.TimeoutSeconds = 120;
    return RunProcess(plan).Out;
  }
  std::string Settings() const { return SettingsEcho(site_->domain(), "/cgi-bin/kiln/kilnserv", true); }
  std::unique_ptr<TPrivateSite> site_;
  std::string share_;
};

TEST_P(EndToEndPathMapTest, LocalPathOfTheBrokenExampleCompilesOnTheServerAndTheErrorNamesItAgain) {
  const std::string mapping = "\"" + Local("") + "\" = \"" + SourceFolder() + "/\"";
  const TProcessResult mapped = Run("\r\n" + mapping + "\r\n", Local(kBrokenFile));
  const TProcessResult unmapped = Run("", SourceFolder() + kBrokenFile);

  // Without mappings: exactly what the server sent, as before.
  const std::string page = PageByCurl();
  ASSERT_NE(page.find(SourceFolder() + kBrokenFile + "(5,12) Error: Incompatible types"), std::string::npos)
      << page;
  EXPECT_EQ(unmapped.Out, Lines(Settings() + kReport + LinuxLines(page)));
  EXPECT_EQ(unmapped.ExitStatus, 1);

  // With the mapping: the same lines, the server's file named by its local path, also where the
  // compiler names it without its folder.
  const std::string head = Settings() + "Path mapping: " + mapping + "\n" + kReport;
  const std::string shown = LinuxLines(mapped.Out);
  ASSERT_TRUE(shown.starts_with(head)) << shown;
  const std::string body = shown.substr(head.size());
  EXPECT_NE(body.find(Local(kBrokenFile) + "(5,12) Error: Incompatible types"), std::string::npos) << body;
  const std::string bare = "\nbroken.pas(8) Fatal: ";
  ASSERT_NE(page.find(bare), std::string::npos) << page;
  const std::string named =
      Substituted(LinuxLines(page), {{bare, "\n" + SourceFolder() + kBrokenFile + bare.substr(11)}});
  EXPECT_EQ(body, Substituted(named, {{SourceFolder() + kBrokenFile, Local(kBrokenFile)}}));
  EXPECT_EQ(body.find(SourceFolder()), std::string::npos) << body;
  EXPECT_EQ(mapped.Out, Lines(shown));
  EXPECT_EQ(mapped.ExitStatus, 1);
}

TEST_P(EndToEndPathMapTest, AUnitThatTheCompilerNamesWithoutItsFolderIsShownInItsLocalFolder) {
  // A program whose broken unit lies in a folder of its own, named by the
  // unit path option with its local path.
  const std::string project = site_->AddFolder("units");
  std::filesystem::create_directories(project + "/lib");
  WriteFile(project + "/main.pas", "program main;\nuses util;\nbegin\n  Hello;\nend.\n");
  WriteFile(project + "/lib/util.pas",
            "unit util;\ninterface\nprocedure Hello;\nimplementation\nprocedure Hello;\nvar i: integer;\n"
            "begin\n  i := 'x';\nend;\nend.\n");
  GiveToWebServerUser(project);
  const std::string mapping = "\"" + Local("") + "\" = \"" + SourceFolder() + "/\"";
  const TProcessResult result =
      Run("\r\n" + mapping + "\r\n", Local("/units/main.pas"), {"-Fu" + Local("/units/lib")});
  const std::string unit = Local("/units/lib/util.pas");
  EXPECT_NE(result.Out.find(Lines("\nCompiling " + unit + "\n" + unit +
                                  "(8,8) Error: Incompatible types: got \"Char\" expected \"SmallInt\"\n" +
                                  unit + "(11) Fatal: There were 1 errors compiling module, stopping\n")),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.Out.find(Lines("\nutil.pas(")), std::string::npos) << result.Out;
  EXPECT_EQ(result.ExitStatus, 1);
}

TEST_P(EndToEndPathMapTest, AWindowsPathWithoutItsMappingGetsTheTipThatNamesTheMappingLines) {
  // kiln.cfg beside this copy of kiln, as that copy names it.
  std::string config = (Windows() ? "Z:" : "") + dir_ + "/kiln.cfg";
  if (Windows()) std::replace(config.begin(), config.end(), '/', '\\');
  const std::string source = "Z:\\proj\\hello.pas";
  const TProcessResult result = Run("", source);
  EXPECT_EQ(result.Out, Lines(Settings() + kReport + "\nError: Source not found: \n  " + source +
                              "\n\nTip: the server cannot open a Windows path: map the share by a line of " +
                              config + " such as \"Z:\\proj\\\" = \"/srv/kiln/src/proj/\"\n"));
  EXPECT_EQ(result.ExitStatus, 255);
}

INSTANTIATE_TEST_SUITE_P(Clients, EndToEndPathMapTest, kBothClients, TParamName());

}  // namespace
