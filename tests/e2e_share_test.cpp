// The sources on a share, as the deploy guide sets them up: its recipe makes
// each login's account and folder, smbd serves its share on 127.0.0.1, Apache
// asks for the same logins, and kilnserv runs with its settings. alice works
// through the share as her Windows machine does (smbclient), and kiln (both
// builds, with the guide's kiln.cfg) compiles there: the broken unit's error
// names her local path, a file saved as editors save it compiles at once, and
// every file of the project, hers and the compiler's, she replaces and
// deletes through the share. bob reaches nothing of hers. kilnserv --check
// fails a project the web server cannot write, and its fix mends it.
//
// The logins are accounts of this machine: made for the run under names of
// its own, and removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/clients.h"
#include "tests/support/guide.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

const std::string kGuideUsers = "/srv/kiln/users";
const std::string kGuideLogin = "alice";
const std::string kSmbclient = "/usr/bin/smbclient";

// The deploy guide's fenced text after the line `mark`, as a user copies it; "" when missing.
std::string GuideText(const std::string& mark) { return GuideBlock("docs/deploy.md", mark); }

// Every line of `text`.
std::vector<std::string> Lines(const std::string& text) { return LinesStartingWith(text, ""); }

// One login of the share: an account of the machine made for the run.
struct TLogin {
  std::string Name;
  std::string Password;
};

const std::string kProgram = "program hello;\nuses greet;\nbegin\n  SayHello;\nend.\n";
const std::string kUnit =
    "unit greet;\ninterface\nprocedure SayHello;\nimplementation\nprocedure SayHello;\nbegin\n"
    "  writeln('hello through the share');\nend;\nend.\n";
const std::string kBrokenUnit =
    "unit greet;\ninterface\nprocedure SayHello;\nimplementation\nprocedure SayHello;\nvar n: "
    "integer;\nbegin\n"
    "  n := 'text';\nend;\nend.\n";

class ShareTest : public ::testing::TestWithParam<TClientKind> {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the share's logins are accounts of the machine: run the tests as root";
    if (!Exists("/usr/sbin/smbd") || !Exists(kSmbclient))
      GTEST_SKIP() << "Samba is not installed (apt install samba smbclient)";
    if (ClientBinary(client()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
    base_ = MakeTempDir();
    chmod(base_.c_str(), 0755);
    users_ = base_ + "/users";
    local_ = base_ + "/local";
    mkdir(local_.c_str(), 0700);
    const std::string id = std::to_string(getpid());
    alice_ = {"kilnalice" + id, "pw-a-" + id};
    bob_ = {"kilnbob" + id, "pw-b-" + id};
    const std::string recipe = GuideText("<!-- recipe: a login on the share -->");
    ASSERT_NE(recipe, "") << "no recipe of a login on the share in the guide";
    for (const TLogin* login : {&alice_, &bob_}) {
      made_.push_back(login->Name);
      const TProcessResult made = RunTool({"/bin/bash", "-euo", "pipefail", "-c", Guide(recipe, *login)});
      ASSERT_EQ(made.ExitStatus, 0) << made.Out << made.Err;
    }
    const std::string logins = alice_.Name + ":" + alice_.Password + " " + bob_.Name + ":" + bob_.Password;
    share_ = std::make_unique<TSambaShare>(users_, logins);
    ASSERT_TRUE(share_->ok()) << share_->start_log();
    // The web server starts once www-data is in each login's group.
    std::vector<std::string> settings;
    for (const std::string& line :
         Lines(Guide(GuideText("<!-- block: kilnserv.conf, the share -->"), alice_)))
      settings.push_back(line);
    ASSERT_EQ(settings.size(), 2u) << "the guide's settings for the share";
    site_ = std::make_unique<TPrivateSite>("apache", "", settings, TSiteAccess{.Login = logins});
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    client_dir_ = MakeTempDir();
    kiln_ = CopyClientTo(client(), client_dir_);
  }
  void TearDown() override {
    // The servers first: smbd's children run as the logins.
    site_.reset();
    share_.reset();
    for (const std::string& name : made_) {
      RunTool({"/usr/sbin/userdel", "-f", name});
      if (RunTool({"/usr/bin/getent", "group", name}).ExitStatus == 0) RunTool({"/usr/sbin/groupdel", name});
    }
    if (!base_.empty()) RemoveTree(base_);
    if (!client_dir_.empty()) RemoveTree(client_dir_);
  }

  TClientKind client() const { return GetParam(); }
  bool Windows() const { return client() == TClientKind::Windows; }
  // A text of the guide for `login`: its folders in this run's, alice's name as the login's.
  std::string Guide(const std::string& text, const TLogin& login) const {
    return Substituted(text, {{kGuideUsers, users_}, {kGuideLogin, login.Name}});
  }
  // The folder of `login` on the server.
  std::string Folder(const TLogin& login, const std::string& path = "") const {
    return users_ + "/" + login.Name + (path.empty() ? "" : "/" + path);
  }

  // smbclient as `login` with `password`, running `commands` in the share from the local folder.
  TProcessResult Smb(const TLogin& login, const std::string& commands,
                     const std::string& password = "") const {
    return RunTool({kSmbclient, "//127.0.0.1/kiln", "-s", share_->config(), "-p",
                    std::to_string(share_->port()), "-U",
                    login.Name + "%" + (password.empty() ? login.Password : password), "-c",
                    "lcd " + local_ + "; " + commands});
  }
  // smbclient ends with status 0 even when a del or rmdir is refused: its message tells.
  void ExpectShareDid(const TLogin& login, const std::string& commands) const {
    const TProcessResult result = Smb(login, commands);
    EXPECT_EQ(result.ExitStatus, 0) << commands << "\n" << result.Out << result.Err;
    EXPECT_EQ((result.Out + result.Err).find("NT_STATUS_"), std::string::npos) << commands << "\n"
                                                                               << result.Out << result.Err;
  }
  void ExpectShareRefused(const TLogin& login, const std::string& commands) const {
    const TProcessResult result = Smb(login, commands);
    EXPECT_NE((result.Out + result.Err).find("NT_STATUS_"), std::string::npos) << commands << "\n"
                                                                               << result.Out << result.Err;
  }
  void Local(const std::string& name, const std::string& content) const {
    WriteFile(local_ + "/" + name, content);
  }

  // The local path that `path` in the share has for this client, by the guide's kiln.cfg.
  std::string LocalPath(const std::string& path) const {
    const std::string mapping = Lines(GuideText(ConfigMark()))[2];
    std::string local = mapping.substr(1, mapping.find('"', 1) - 1) + path;
    if (Windows()) local = Substituted(local, {{"/", "\\"}});
    return local;
  }
  std::string ConfigMark() const {
    return Windows() ? "<!-- block: kiln.cfg, Windows -->" : "<!-- block: kiln.cfg, Linux -->";
  }
  // kiln beside the guide's kiln.cfg for `login`, the site in place of its domain, logged in
  // by a netrc file.
  TProcessResult Kiln(const TLogin& login, const std::vector<std::string>& args) const {
    std::vector<std::string> config = Lines(Guide(GuideText(ConfigMark()), login));
    config[0] = site_->domain();
    std::string text;
    for (const std::string& line : config) text += line + "\r\n";
    WriteFile(client_dir_ + "/kiln.cfg", text);
    WriteFile(client_dir_ + "/netrc",
              "machine 127.0.0.1 login " + login.Name + " password " + login.Password + "\n", 0600);
    return RunClient(client(), kiln_, args, 120,
                     {"KILN_NETRC=" + ClientFileName(client(), client_dir_ + "/netrc")});
  }
  // kiln compiles the project hello of the share into its own folder.
  TProcessResult CompileHello(const TLogin& login) const {
    return Kiln(login, {LocalPath("hello/hello.pas"), "-FE" + LocalPath("hello"), "-vb"});
  }
  std::string RunHello() const {
    TProcessPlan plan;
    plan.Argv = {Folder(alice_, "hello/hello")};
    return RunProcess(plan).Out;
  }

  std::string base_, users_, local_, client_dir_, kiln_;
  TLogin alice_, bob_;
  std::vector<std::string> made_;
  std::unique_ptr<TSambaShare> share_;
  std::unique_ptr<TPrivateSite> site_;
};

TEST_P(ShareTest, AliceCompilesThroughTheShareAndKeepsEveryFileHers) {
  Local("hello.pas", kProgram);
  Local("greet.pas", kBrokenUnit);
  ExpectShareDid(alice_, "mkdir hello; cd hello; put hello.pas; put greet.pas");

  // The broken unit's error line names the file as alice's editor knows it.
  const TProcessResult broken = CompileHello(alice_);
  EXPECT_EQ(broken.ExitStatus, 1) << broken.Out;
  EXPECT_NE(LinuxLines(broken.Out).find(LocalPath("hello/greet.pas") + "(8,8) Error: Incompatible types"),
            std::string::npos)
      << broken.Out;
  const std::string compiler_lines = broken.Out.substr(broken.Out.find("Response message: "));
  EXPECT_EQ(compiler_lines.find(users_), std::string::npos) << broken.Out;

  // She mends it by writing the file again; the compile's outputs land in the project.
  Local("greet.pas", kUnit);
  ExpectShareDid(alice_, "cd hello; put greet.pas");
  const TProcessResult compiled = CompileHello(alice_);
  ASSERT_EQ(compiled.ExitStatus, 0) << compiled.Out;
  EXPECT_EQ(RunHello(), "hello through the share\n");

  // Her editor saves as editors do: a new file, renamed over the old one. It compiles at once.
  Local("hello.pas",
        Substituted(kProgram, {{"  SayHello;\n", "  SayHello;\n  writeln('saved by the editor');\n"}}));
  ExpectShareDid(alice_, "cd hello; put hello.pas hello.pas~; rename hello.pas~ hello.pas -f");
  const TProcessResult saved = CompileHello(alice_);
  EXPECT_EQ(saved.ExitStatus, 0) << saved.Out;
  EXPECT_EQ(RunHello(), "hello through the share\nsaved by the editor\n");

  // What the compiler wrote she replaces and deletes, and the folder with it.
  struct stat output = {};
  ASSERT_EQ(stat(Folder(alice_, "hello/greet.ppu").c_str(), &output), 0);
  EXPECT_NE(output.st_uid, 0u);  // the web server's, not the share's
  ExpectShareDid(alice_, "cd hello; put greet.pas greet.o");
  ExpectShareDid(alice_, "cd hello; del hello; del hello.o; del greet.o; del greet.ppu");
  ExpectShareDid(alice_, "cd hello; del hello.pas; del greet.pas");
  ExpectShareDid(alice_, "rmdir hello");
  EXPECT_FALSE(Exists(Folder(alice_, "hello")));
}

TEST_P(ShareTest, BobReachesNothingOfAlices) {
  Local("hello.pas", kProgram);
  Local("greet.pas", kUnit);
  ExpectShareDid(alice_, "mkdir hello; cd hello; put hello.pas; put greet.pas");
  const std::string hers = "..\\" + alice_.Name + "\\hello\\";
  for (const std::string& commands :
       {"ls " + hers + "*", "get " + hers + "hello.pas taken.pas", "put greet.pas " + hers + "marker.pas",
        "mkdir " + hers + "marker", "del " + hers + "greet.pas"}) {
    ExpectShareRefused(bob_, commands);
  }
  // Nor as alice with his own password, nor without a login.
  ExpectShareRefused(TLogin{alice_.Name, bob_.Password}, "ls");
  const TProcessResult anonymous = RunTool({kSmbclient, "//127.0.0.1/kiln", "-s", share_->config(), "-p",
                                            std::to_string(share_->port()), "-N", "-c", "ls"});
  EXPECT_NE((anonymous.Out + anonymous.Err).find("NT_STATUS_"), std::string::npos) << anonymous.Out;
  EXPECT_EQ(anonymous.Out.find("hello"), std::string::npos) << anonymous.Out;
  EXPECT_FALSE(Exists(local_ + "/taken.pas"));
  EXPECT_EQ(FolderEntries(Folder(alice_, "hello")), (std::vector<std::string>{"greet.pas", "hello.pas"}));
  // His compile of her file, named by its path on the server.
  const TProcessResult refused =
      Kiln(bob_, {Folder(alice_, "hello/hello.pas"), "-FE" + Folder(alice_, "hello")});
  EXPECT_NE(LinuxLines(refused.Out)
                .find("Error: Source not in an allowed folder: \n  " + Folder(alice_, "hello/hello.pas")),
            std::string::npos)
      << refused.Out;
  EXPECT_EQ(refused.ExitStatus, 255);
  EXPECT_EQ(FolderEntries(Folder(alice_, "hello")), (std::vector<std::string>{"greet.pas", "hello.pas"}));
}

TEST_P(ShareTest, TheCheckFailsAProjectTheWebServerCannotWriteAndItsFixMendsIt) {
  Local("hello.pas", kProgram);
  ExpectShareDid(alice_, "mkdir hello; cd hello; put hello.pas");
  // A project alice copies in on the server itself, as her account does by default.
  const std::string old = Folder(alice_, "old");
  const TProcessResult copied = RunTool(
      {"/usr/bin/setpriv", "--reuid=" + alice_.Name, "--regid=" + alice_.Name, "--init-groups", "/bin/sh",
       "-c", "umask 022 && mkdir \"$0\" && echo 'program old; begin end.' > \"$0/old.pas\"", old});
  ASSERT_EQ(copied.ExitStatus, 0) << copied.Err;
  TProcessPlan check;
  check.Argv = {"/usr/bin/setpriv",
                "--reuid=www-data",
                "--regid=www-data",
                "--init-groups",
                site_->folder() + "/cgi-bin/kiln/kilnserv",
                "--check"};
  check.Env = {"PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + base_ + "/no-settings-file",
               "KILNSERV_RUNTIME_DIR=" + site_->folder() + "/run/kilnserv"};
  for (const std::string& line : Lines(Guide(GuideText("<!-- block: kilnserv.conf, the share -->"), alice_)))
    check.Env.push_back(line);
  check.Cwd = "/";
  const TProcessResult failed = RunProcess(check);
  EXPECT_EQ(failed.ExitStatus, 1) << failed.Out << failed.Err;
  std::vector<std::string> fails;
  for (const std::string& line : Lines(failed.Out)) {
    if (line.starts_with("FAIL ")) fails.push_back(line);
  }
  const std::string fix = "chgrp -R " + alice_.Name + " " + old + " && chmod -R g+rwX " + old + " && find " +
                          old + " -type d -exec chmod g+s {} +";
  EXPECT_EQ(fails, std::vector<std::string>{"FAIL project " + old + " is not writable by www-data"})
      << failed.Out;
  EXPECT_NE(failed.Out.find("is not writable by www-data\n     fix: " + fix + "\n"), std::string::npos)
      << failed.Out;
  EXPECT_NE(failed.Out.find("ok   project " + Folder(alice_, "hello") + " is writable by www-data\n"),
            std::string::npos)
      << failed.Out;
  // The fix as the check spells it, run by root.
  EXPECT_EQ(RunTool({"/bin/sh", "-c", fix}).ExitStatus, 0);
  const TProcessResult mended = RunProcess(check);
  EXPECT_EQ(mended.ExitStatus, 0) << mended.Out << mended.Err;
  const TProcessResult compiled = Kiln(alice_, {LocalPath("old/old.pas"), "-FE" + LocalPath("old")});
  EXPECT_EQ(compiled.ExitStatus, 0) << compiled.Out;
  EXPECT_TRUE(Exists(old + "/old"));
}

INSTANTIATE_TEST_SUITE_P(Clients, ShareTest, kBothClients, TParamName());

}  // namespace
