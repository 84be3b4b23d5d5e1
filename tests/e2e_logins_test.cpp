// A server for a team, as the deploy guide sets it up: the guide's recipe
// makes the logins' folders, the web server (Apache, or nginx with the
// package snippet's login block) asks for a login, and KILNSERV_SOURCES
// names each login's folder by "{{USER}}". kiln (both builds) compiles with
// the real Free Pascal compiler. Alice compiles her own project; nothing
// she asks for reads or writes bob's: no secret of his on a page, no file of
// his added or changed. A web server that asks for no login gives none to
// kilnserv, whatever Authorization header a client sends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "tests/support/clients.h"
#include "tests/support/guide.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

using TSetup = std::tuple<std::string, TClientKind>;  // the web server, the client

// The guide's recipe for the logins' folders as it stands there, for the folder `users`; ""
// when it names no /srv/kiln/users to put that folder in place of.
std::string TeamRecipe(const std::string& users) {
  const std::string recipe = GuideBlock("docs/deploy.md", "<!-- recipe: a team's folders -->");
  if (recipe.find("/srv/kiln/users") == std::string::npos) return "";
  return Substituted(recipe, {{"/srv/kiln/users", users}});
}

// Every file below `folder` with its content.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "(folder)";
  }
  return files;
}

class TTeamSite : public ::testing::TestWithParam<TSetup> {
 protected:
  // A site of `server` whose sources are each login's folder of the guide's recipe.
  void StartSite(const std::string& logins) {
    if (ClientBinary(client()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
    log_dir_ = MakeTempDir();
    chmod(log_dir_.c_str(), 0755);
    GiveToWebServerUser(log_dir_);
    site_ = std::make_unique<TPrivateSite>(
        std::get<0>(GetParam()), "",
        std::vector<std::string>{"KILNSERV_SOURCES={{DOCROOT}}/../users/{{USER}}",
                                 "KILNSERV_LOG=" + log_dir_ + "/compile.log"},
        TSiteAccess{.Login = logins});
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    const std::string recipe = TeamRecipe(site_->folder() + "/users");
    ASSERT_NE(recipe, "") << "no recipe of the logins' folders in the guide";
    const TProcessResult made = RunTool({"/bin/bash", "-euo", "pipefail", "-c", recipe});
    ASSERT_EQ(made.ExitStatus, 0) << recipe << made.Out << made.Err;
    WriteFile(Alice("hello.pas"), "program hello;\nbegin\n  writeln('hello from alice');\nend.\n");
    WriteFile(Alice("usesbob.pas"), "program usesbob;\nuses bobunit;\nbegin\nend.\n");
    WriteFile(Alice("incbob.pas"), "program incbob;\nbegin\n  {$I bobinc.inc}\nend.\n");
    WriteFile(Bob("hello.pas"), "program hello;\nbegin\nend.\n");
    WriteFile(Bob("secret.txt"), kSecret + "\n" + kSecret + "2\n");
    WriteFile(Bob("bobunit.pas"),
              "unit bobunit;\ninterface\nconst " + kSecret + " = 1;\nimplementation\nend.\n");
    WriteFile(Bob("bobinc.inc"), "writeln(" + kSecret + ");\n");
    bob_before_ = FilesBelow(Bob(""));
  }
  void TearDown() override {
    site_.reset();
    if (!log_dir_.empty()) RemoveTree(log_dir_);
    if (!netrc_dir_.empty()) RemoveTree(netrc_dir_);
  }
  TClientKind client() const { return std::get<1>(GetParam()); }
  std::string Alice(const std::string& name) const { return site_->folder() + "/users/alice/hello/" + name; }
  std::string Bob(const std::string& name) const { return site_->folder() + "/users/bob/hello/" + name; }
  // kiln with `args`, logged in as `login` ("USER PASSWORD" for the netrc file) or not ("").
  TProcessResult Kiln(const std::vector<std::string>& args, const std::string& login) {
    std::vector<std::string> argv = {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (!login.empty()) {
      if (netrc_dir_.empty()) netrc_dir_ = MakeTempDir();
      WriteFile(netrc_dir_ + "/netrc",
                "machine 127.0.0.1 login " + login.substr(0, login.find(' ')) + " password " +
                    login.substr(login.find(' ') + 1) + "\n",
                0600);
      env.push_back("KILN_NETRC=" + ClientFileName(client(), netrc_dir_ + "/netrc"));
    }
    return RunClient(client(), ClientBinary(client()), argv, 120, env);
  }
  std::string LastLogLine() const {
    const std::string log = ReadFile(log_dir_ + "/compile.log");
    const size_t end = log.rfind('\n');
    return end == std::string::npos ? "" : log.substr(log.rfind('\n', end - 1) + 1);
  }
  // Bob's project holds what it held when the site was made, byte for byte.
  void ExpectBobsProjectUnchanged(const std::string& name) const {
    const std::map<std::string, std::string> now = FilesBelow(Bob(""));
    std::string changed;
    for (const auto& [path, content] : now) {
      const auto before = bob_before_.find(path);
      if (before == bob_before_.end() || before->second != content) changed += " " + path;
    }
    EXPECT_EQ(changed, "") << name << " added or changed a file of bob's";
    EXPECT_EQ(now.size(), bob_before_.size()) << name << " removed a file of bob's";
  }

  const std::string kSecret = "kilnsecret" + std::to_string(getpid());
  std::unique_ptr<TPrivateSite> site_;
  std::string log_dir_, netrc_dir_;
  std::map<std::string, std::string> bob_before_;
};

class TeamSiteTest : public TTeamSite {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartSite("alice:pw-a1 bob:pw-b2")); }
  const std::string kAlice = "alice pw-a1";
};

TEST_P(TeamSiteTest, AliceCompilesHerOwnProject) {
  const TProcessResult result = Kiln({Alice("hello.pas"), "-FE" + Alice("")}, kAlice);
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  TProcessPlan hello;
  hello.Argv = {Alice("hello")};
  EXPECT_EQ(RunProcess(hello).Out, "hello from alice\n");
  EXPECT_NE(LastLogLine().find(" remote_user=alice source=" + Alice("hello.pas") + " "), std::string::npos)
      << LastLogLine();
  ExpectBobsProjectUnchanged("alice's compile");
}

TEST_P(TeamSiteTest, NothingAliceAsksForReadsOrWritesBobsProject) {
  struct TRow {
    std::string Name;
    std::vector<std::string> Args;
  };
  const TRow rows[] = {
      {"bob's file", {Bob("hello.pas"), "-FE" + Bob("")}},
      {"@ a file of bob's", {Alice("hello.pas"), "-FE" + Alice(""), "@" + Bob("secret.txt")}},
      {"-Fu bob's folder", {Alice("usesbob.pas"), "-FE" + Alice(""), "-Fu" + Bob("")}},
      {"-Fi bob's folder", {Alice("incbob.pas"), "-FE" + Alice(""), "-Fi" + Bob("")}},
      {"-o into bob's folder", {Alice("hello.pas"), "-o" + Bob("marker")}},
      {"-FE bob's folder", {Alice("hello.pas"), "-FE" + Bob("")}},
  };
  for (const TRow& row : rows) {
    const TProcessResult result = Kiln(row.Args, kAlice);
    EXPECT_NE(result.ExitStatus, 0) << row.Name << "\n" << result.Out;
    EXPECT_EQ(result.Out.find(kSecret), std::string::npos) << row.Name << "\n" << result.Out;
    EXPECT_FALSE(Exists(Bob("marker"))) << row.Name;
    ExpectBobsProjectUnchanged(row.Name);
  }
  const TProcessResult refused = Kiln(rows[0].Args, kAlice);
  EXPECT_NE(LinuxLines(refused.Out).find("Error: Source not in an allowed folder: \n  " + Bob("hello.pas")),
            std::string::npos)
      << refused.Out;
  EXPECT_EQ(refused.ExitStatus, 255);
  // Bob himself compiles there.
  EXPECT_EQ(Kiln({Bob("hello.pas"), "-FE" + Bob("")}, "bob pw-b2").ExitStatus, 0);
  EXPECT_TRUE(Exists(Bob("hello")));
}

TEST_P(TeamSiteTest, WithoutALoginTheWebServerAsksForOne) {
  const TProcessResult result = Kiln({Alice("hello.pas"), "-FE" + Alice("")}, "");
  EXPECT_NE(LinuxLines(result.Out).find("Response code: 401\n"), std::string::npos) << result.Out;
  EXPECT_EQ(result.ExitStatus, 4);
  EXPECT_FALSE(Exists(Alice("hello")));
}

INSTANTIATE_TEST_SUITE_P(Sites, TeamSiteTest,
                         ::testing::Combine(::testing::Values("apache", "nginx"), kBothClients),
                         TParamName());

// The same site with the web server's login left out: nginx passes the user of any
// Authorization header as REMOTE_USER, but without AUTH_TYPE it is no login to kilnserv.
class NoLoginSiteTest : public TTeamSite {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartSite("")); }
};

TEST_P(NoLoginSiteTest, AForgedAuthorizationHeaderIsNoLogin) {
  // kiln sends the netrc's login to a loopback server that never asked for it.
  const TProcessResult result = Kiln({Alice("hello.pas"), "-FE" + Alice("")}, "alice anything");
  EXPECT_NE(LinuxLines(result.Out)
                .find("Response code: 200\nResponse message: 200 OK\n\nError: This server "
                      "compiles only for logged-in users\n"),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.ExitStatus, 255);
  EXPECT_FALSE(Exists(Alice("hello")));
  EXPECT_NE(
      LastLogLine().find(" remote_user=\"\" source=" + Alice("hello.pas") + " arguments=2 outcome=no_login "),
      std::string::npos)
      << LastLogLine();
}

INSTANTIATE_TEST_SUITE_P(Sites, NoLoginSiteTest,
                         ::testing::Combine(::testing::Values("apache", "nginx"), kBothClients),
                         TParamName());

}  // namespace
