// kilnserv --check run as the web server's user (www-data) from a shell:
// a good setup passes every check and exits 0; each broken piece gives its
// FAIL line with a fix and exit 1, and a setup without a project a warning.
// Run as root, the check is www-data's, line for line, and the fixes it
// gives mend what they name. kilnserv --help shows the usage in a shell. A
// web server that passes a query's words as arguments gets a page, never
// the check or the usage.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

// Serves as user name and as group name for setpriv, and is what getpwnam turns into uid_. The
// expected messages below spell www-data out, so a change here alone leaves them behind.
const std::string kUser = "www-data";

// Lines come back without their newline, so a caller can append "\n     fix: " to one and look for
// its fix directly below. The fix lines themselves start with spaces and are left out.
std::vector<std::string> FailLines(const std::string& out) { return LinesStartingWith(out, "FAIL "); }

// Builds a throwaway site for kilnserv: the program with its compiler link in cgi, a source root
// of root's with one project of www-data's, and folders for runtime files and the log. A test
// spoils a folder or appends to settings_, then calls Check. Tests that loop over cases call
// TearDown and SetUp themselves to start each case from a fresh site.
class KilnservCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* user = getpwnam(kUser.c_str());
    // Giving folders to another user and switching to that user both need root. The skip comes
    // before base_ is set, so TearDown then has nothing to remove.
    if (geteuid() != 0 || user == nullptr)
      GTEST_SKIP() << "the check runs as www-data: run the tests as root";
    uid_ = user->pw_uid;
    base_ = MakeTempDir();
    // www-data has to pass through this folder to reach the program, the settings and the sources.
    chmod(base_.c_str(), 0755);
    // mkdir makes one level at a time, so a parent stands before its child: /src before /src/app.
    for (const char* folder : {"/cgi", "/src", "/src/app", "/run", "/log"}) Folder(base_ + folder);
    // The project, run and log go to www-data, while /src stays root's: a source root that
    // www-data may write is itself a FAIL.
    Own(base_ + "/src/app");
    Own(base_ + "/run");
    Own(base_ + "/log");
    // A copy in the site's own folder lets each test put its own compiler links beside the
    // program. Mode 0755 lets www-data execute it.
    WriteFile(base_ + "/cgi/kilnserv", ReadFile(KILNSERV_PATH), 0755);
    symlink("/usr/bin/fpc", (base_ + "/cgi/fpc").c_str());
    // The runtime folder named here is not made: run belongs to www-data, so kilnserv can make
    // kilnserv below it. Tests change a setting by appending another line of the same name, which
    // is expected to replace the earlier one.
    settings_ = "# a site\nKILNSERV_SOURCES=" + base_ + "/src\nKILNSERV_RUNTIME_DIR=" + base_ +
                "/run/kilnserv\nKILNSERV_LOG=" + base_ + "/log/compile.log\n";
  }
  void TearDown() override {
    // base_ is empty when SetUp skipped. In a looping test this also runs between cases, and
    // gtest's own call at the end removes the last site.
    if (!base_.empty()) RemoveTree(base_);
  }

  void Folder(const std::string& path, int mode = 0755) const {
    mkdir(path.c_str(), mode);
    // The umask takes bits from mkdir's mode, so 0777 under umask 022 would become 0755. chmod
    // sets the exact mode, including a set-group-ID bit such as in 02750, and also works on a
    // folder that already exists.
    chmod(path.c_str(), mode);
  }
  // uid_ is passed as the group number as well. A failed ASSERT returns from this helper but not
  // from the test that called it.
  void Own(const std::string& path) const { ASSERT_EQ(chown(path.c_str(), uid_, uid_), 0) << path; }

  // Runs the check as www-data (or as root, who it then takes www-data's
  // place for); `wrapper` comes before the whole command.
  TProcessResult Check(const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& env = {},
                       bool as_root = false) {
    // Written anew at each call, so what a test appended to settings_ since the last check takes
    // effect.
    WriteFile(base_ + "/kilnserv.conf", settings_);
    TProcessPlan plan;
    plan.Argv = wrapper;
    if (!as_root) {
      // setpriv comes after the wrapper, so a wrapper still runs as root and may mount things
      // before the rights are dropped. --init-groups takes the further groups from the system's
      // group list, as membership decides some findings.
      plan.Argv.insert(plan.Argv.end(),
                       {"/usr/bin/setpriv", "--reuid=" + kUser, "--regid=" + kUser, "--init-groups"});
    }
    plan.Argv.insert(plan.Argv.end(), {base_ + "/cgi/kilnserv", "--check"});
    plan.Env = {"PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + base_ + "/kilnserv.conf"};
    plan.Env.insert(plan.Env.end(), env.begin(), env.end());
    // The device test names a folder by its path from / and relies on this working directory to
    // make that path lead somewhere.
    plan.Cwd = "/";
    return RunProcess(plan);
  }

  std::string ReplaceBase(std::string text) const {
    // Replaces the first BASE and no other, and returns a text without one unchanged. A text that
    // names the folder twice needs two calls.
    const size_t at = text.find("BASE");
    return at == std::string::npos ? text : text.replace(at, 4, base_);
  }

  std::string base_;
  std::string settings_;
  uid_t uid_ = 0;
};

TEST_F(KilnservCheckTest, AGoodSetupPassesEveryCheck) {
  // The spaces around 5 are deliberate: the setting must be shown as 5, without them.
  const TProcessResult result = Check({}, {"KILNSERV_QUEUE_TIME= 5 "});
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  EXPECT_EQ(FailLines(result.Out), std::vector<std::string>{}) << result.Out;
  // The first four lines cover the three origins a setting can have: environment, file and
  // default. The compiler's line is matched up to its opening bracket, since what follows depends
  // on the installed compiler.
  for (const std::string& line : std::vector<std::string>{
           "KILNSERV_CONFIG=" + base_ + "/kilnserv.conf  (environment)\n",
           "KILNSERV_SOURCES=" + base_ + "/src  (file)\n",
           "KILNSERV_TIME_LIMIT=300  (default)\n",
           "KILNSERV_QUEUE_TIME=5  (environment)\n",
           "ok   bubblewrap runs a confined /bin/true as www-data\n",
           "ok   source folder " + base_ + "/src is not served by the web server\n",
           "ok   source folder " + base_ + "/src is not writable by www-data\n",
           "ok   project " + base_ + "/src/app is writable by www-data\n",
           "ok   runtime folder " + base_ + "/run/kilnserv is safe\n",
           "ok   memory of a compile: its processes together at most 4096 MiB, their resident memory added "
           "up "
           "from /proc every 100 ms\n",
           "ok   compiler " + base_ + "/cgi/fpc (",
           "ok   compile log " + base_ + "/log/compile.log is writable by www-data\n",
       }) {
    EXPECT_NE(result.Out.find(line), std::string::npos) << line << "\n" << result.Out;
  }
  EXPECT_EQ(result.Out.find("no project yet"), std::string::npos) << result.Out;
}

TEST_F(KilnservCheckTest, LazbuildAllowedIsAskedForItsVersionAndItsUnitsLookedFor) {
  symlink("/usr/bin/lazbuild", (base_ + "/cgi/lazbuild").c_str());
  // A link beside the program does not suffice: lazbuild must also be in the list of allowed
  // compilers to be checked.
  settings_ += "KILNSERV_COMPILERS=fpc:lazbuild\n";
  const TProcessResult result = Check();
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
  // /usr/bin/lazbuild may itself be a link, and the check names the file at the end of the chain.
  // canonical throws if that file is missing, which ends the test as failed.
  const std::string real = std::filesystem::canonical("/usr/bin/lazbuild").string();
  for (const std::string& line : std::vector<std::string>{
           "ok   compiler " + base_ + "/cgi/fpc (",
           "ok   compiler " + base_ + "/cgi/lazbuild (" + real + ") runs: version 2.",
           "ok   Lazarus's LCL units /usr/lib/lazarus/default/lcl/units are there\n",
       }) {
    EXPECT_NE(result.Out.find(line), std::string::npos) << line << "\n" << result.Out;
  }
}

TEST_F(KilnservCheckTest, EachBrokenPieceFailsWithItsFix) {
  // A case breaks the site through breaks, which runs after a fresh SetUp, or through Wrapper when
  // the damage must surround the running check. One case must yield exactly one FAIL.
  struct TCase {
    std::string Name;
    std::function<void()> breaks;
    std::vector<std::string> Wrapper;
    std::string Fail;  // the start of its FAIL line, BASE standing for the setup's folder
  };
  // Covers bwrap with /dev/null inside a mount namespace of its own, so the rest of the machine
  // keeps its bwrap. The extra "sh" in the wrapper becomes $0, which makes "$@" start at setpriv
  // and run the check in that namespace.
  const std::string hide_bwrap = "mount --bind /dev/null /usr/bin/bwrap && exec \"$@\"";
  const TCase cases[] = {
      {"bubblewrap hidden",
       [] {},
       {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", hide_bwrap, "sh"},
       "FAIL bubblewrap cannot run a confined /bin/true as www-data: /usr/bin/bwrap cannot be run"},
      {"a served source folder",
       [this] {
         // Debian's web servers serve it; it is there once one of them is installed.
         mkdir("/var/www", 0755);
         // If the folder exists already, mkdir fails and leaves it as it was, which is just as
         // good for this case.
         mkdir("/var/www/html", 0755);
         settings_ += "KILNSERV_SOURCES=/var/www/html\n";
       },
       {},
       "FAIL source folder /var/www/html is served by the web server (/var/www/html)"},
      {"a writable source root",
       [this] { Own(base_ + "/src"); },
       {},
       "FAIL source folder BASE/src is writable by www-data"},
      {"an unsafe runtime folder",
       [this] {
         // Open mode but the right owner, so the mode alone is at fault. The next case is the
         // reverse: mode 0700 with root as the owner.
         Folder(base_ + "/run/kilnserv", 0777);
         Own(base_ + "/run/kilnserv");
       },
       {},
       "FAIL runtime folder BASE/run/kilnserv is not safe: others may write in it"},
      {"a runtime folder of root's, such as the package's one made wrong",
       [this] { Folder(base_ + "/run/kilnserv", 0700); },
       {},
       "FAIL runtime folder BASE/run/kilnserv is not safe: it belongs to user id 0"},
      {"a missing lazbuild",
       [this] {
         // symlink does not look at its target, so this makes a link that leads nowhere.
         symlink("/usr/bin/no-such-lazbuild", (base_ + "/cgi/lazbuild").c_str());
         settings_ += "KILNSERV_COMPILERS=fpc:lazbuild\n";
       },
       {},
       "FAIL compiler BASE/cgi/lazbuild does not lead to a file"},
      {"a missing fpc",
       [this] {
         // symlink fails when the name is taken, so the link from SetUp has to go first.
         unlink((base_ + "/cgi/fpc").c_str());
         symlink("/usr/bin/no-such-fpc", (base_ + "/cgi/fpc").c_str());
       },
       {},
       "FAIL compiler BASE/cgi/fpc does not lead to a file"},
  };
  for (const TCase& c : cases) {
    // gtest has already called SetUp once before the test body. That site is dropped too, so the
    // damage of one case cannot reach the next.
    TearDown();
    SetUp();
    c.breaks();
    const TProcessResult result = Check(c.Wrapper);
    EXPECT_EQ(result.ExitStatus, 1) << c.Name << "\n" << result.Out << result.Err;
    const std::vector<std::string> fails = FailLines(result.Out);
    // An ASSERT, because fails[0] is read right after it. Exactly one line also shows that the
    // damage does not set off other checks.
    ASSERT_EQ(fails.size(), 1u) << c.Name << "\n" << result.Out;
    EXPECT_TRUE(fails[0].starts_with(ReplaceBase(c.Fail))) << c.Name << "\n" << result.Out;
    // The fix has to stand on the line directly below its finding.
    EXPECT_NE(result.Out.find(fails[0] + "\n     fix: "), std::string::npos) << result.Out;
    // kilnserv could not make the package's folder in /run again as the web server's user.
    EXPECT_EQ(result.Out.find("rm -rf"), std::string::npos) << c.Name << "\n" << result.Out;
  }
}

// The output without the lines of `found` (a finding and its fix) that
// begin with one of `starts`.
std::string WithoutFindings(const std::string& out, const std::vector<std::string>& starts) {
  std::string kept;
  // Carries the decision on a finding over to the fix line that follows it.
  bool dropping = false;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // A fix line does not decide for itself. With "warn fcgiwrap" in starts, the line "warn
    // fcgiwrap (process 12) ..." turns dropping on, the "     fix: " line below it goes too, and
    // the next "ok   ..." line turns dropping off again.
    if (!line.starts_with("     fix: ")) {
      dropping = std::any_of(starts.begin(), starts.end(),
                             [&line](const std::string& start) { return line.starts_with(start); });
    }
    if (!dropping) kept += line + "\n";
  }
  return kept;
}

TEST_F(KilnservCheckTest, RunAsRootItChecksAsTheWebServersUser) {
  const std::string as_root_line =
      "ok   running as root: checking as www-data, the web server's user, as it meets every folder and file";
  // An fcgiwrap of another test may come or go between two checks.
  const std::vector<std::string> varying = {as_root_line, "warn fcgiwrap"};
  struct TCase {
    std::string Name;
    std::function<void()> setup;
    int Status;
    std::string RuntimeFix;  // the fix of the runtime folder's FAIL, run as written; or none
  };
  const TCase cases[] = {
      {"a good setup", [] {}, 0, ""},
      {"a source root that www-data may write", [this] { Own(base_ + "/src"); }, 1, ""},
      {"a runtime folder of root's", [this] { Folder(base_ + "/run/kilnserv", 0700); }, 1,
       "as root: chown www-data: BASE/run/kilnserv && chmod 700 BASE/run/kilnserv"},
      {"a runtime folder in a folder only root may write",
       [this] { settings_ += "KILNSERV_RUNTIME_DIR=" + base_ + "/cgi/run\n"; }, 1,
       "as root: install -d -o www-data -g www-data -m 700 BASE/cgi/run"},
  };
  for (const TCase& c : cases) {
    TearDown();
    SetUp();
    c.setup();
    // Root's check goes first on purpose. If it left a runtime folder of root's behind, the check
    // as www-data would report that folder and the outputs would differ.
    const TProcessResult as_root = Check({}, {}, true);
    const TProcessResult as_www_data = Check();
    EXPECT_EQ(as_root.ExitStatus, c.Status) << c.Name << "\n" << as_root.Out << as_root.Err;
    EXPECT_NE(as_root.Out.find("\n\n" + as_root_line + "\n"), std::string::npos) << c.Name << "\n"
                                                                                 << as_root.Out;
    // Root's check is the web server's user's, line for line.
    EXPECT_EQ(WithoutFindings(as_root.Out, varying), WithoutFindings(as_www_data.Out, varying)) << c.Name;
    // Findings must speak of www-data even when root runs the check.
    EXPECT_EQ(as_root.Out.find("by root"), std::string::npos) << c.Name << "\n" << as_root.Out;
    EXPECT_EQ(as_root.Out.find("rm -rf"), std::string::npos) << c.Name << "\n" << as_root.Out;
    if (c.RuntimeFix.empty()) continue;
    // Two calls, since the chown fix names BASE twice. For the install fix, which names it once,
    // the second call changes nothing.
    const std::string fix = ReplaceBase(ReplaceBase(c.RuntimeFix));
    EXPECT_NE(as_root.Out.find("\n     fix: " + fix + "\n"), std::string::npos) << c.Name << "\n"
                                                                                << as_root.Out;
    // Cuts the words before the command at the first ": ". From "as root: chown www-data: /x &&
    // ..." this leaves "chown www-data: /x && ...", as the later ": " is not reached.
    const TProcessResult mended = RunTool({"/bin/sh", "-c", fix.substr(fix.find(": ") + 2)});
    EXPECT_EQ(mended.ExitStatus, 0) << fix << "\n" << mended.Err;
    // Proves the fix by its effect: the site that gave exit 1 must now give 0.
    const TProcessResult again = Check({}, {}, true);
    EXPECT_EQ(again.ExitStatus, 0) << c.Name << ", mended\n" << again.Out;
  }
}

TEST_F(KilnservCheckTest, NoProjectYetIsWarnedOfAndItsFixMakesOne) {
  // The leading newline ties the match to the start of a line, and the text ends where the case's
  // own install command begins.
  const std::string warning =
      "\nwarn no project yet in any source folder: a compile needs its file in one\n"
      "     fix: make a folder per project below a source folder, owned by www-data: ";
  struct TCase {
    std::string Name;
    std::string Sources;  // KILNSERV_SOURCES
    std::string Make;     // the folder the fix makes, NAME standing for one's name
  };
  const TCase cases[] = {
      {"a source folder without a project", "BASE/src", "BASE/src/NAME"},
      {"one that holds only a hidden folder", "BASE/src", "BASE/src/NAME"},
      {"logins' folders without a project", "BASE/users/{{USER}}", "BASE/users/LOGIN/NAME"},
  };
  for (const TCase& c : cases) {
    TearDown();
    SetUp();
    // Without this the project from SetUp would count and no warning would come.
    RemoveTree(base_ + "/src/app");
    // The case is told by the start of its name, so renaming it would silently drop the hidden
    // folder. A name such as .git must not count as a project.
    if (c.Name.starts_with("one that holds")) Folder(base_ + "/src/.git");
    Folder(base_ + "/users");
    Folder(base_ + "/users/alice");
    settings_ += "KILNSERV_SOURCES=" + ReplaceBase(c.Sources) + "\n";
    const TProcessResult result = Check();
    EXPECT_EQ(result.ExitStatus, 0) << c.Name << "\n" << result.Out;  // a warning fails nothing
    // ReplaceBase fills in the site but leaves LOGIN and NAME, because the check prints those
    // words as they are. The newline at the end makes sure nothing follows the path.
    const std::string fix = "install -d -o www-data -g www-data " + ReplaceBase(c.Make) + "\n";
    EXPECT_NE(result.Out.find(warning + fix), std::string::npos) << c.Name << "\n" << result.Out;
    // The fix as written, for the login alice and the project hello, as root.
    std::string command = fix;
    // Fills in one example: BASE/users/LOGIN/NAME becomes BASE/users/alice/hello. The cases
    // without LOGIN skip that step.
    for (const auto& [placeholder, name] :
         {std::pair<std::string, std::string>{"LOGIN", "alice"}, {"NAME", "hello"}}) {
      const size_t at = command.find(placeholder);
      if (at != std::string::npos) command.replace(at, placeholder.size(), name);
    }
    EXPECT_EQ(RunTool({"/bin/sh", "-c", command}).ExitStatus, 0) << command;
    // Running the printed command must be enough to end the warning.
    const TProcessResult mended = Check();
    EXPECT_EQ(mended.ExitStatus, 0) << c.Name << ", mended\n" << mended.Out;
    EXPECT_EQ(mended.Out.find("no project yet"), std::string::npos) << c.Name << ", mended\n" << mended.Out;
  }
}

TEST_F(KilnservCheckTest, HelpInAShellShowsTheUsage) {
  TProcessPlan plan;
  plan.Argv = {base_ + "/cgi/kilnserv", "--help"};
  // Neither GATEWAY_INTERFACE nor REQUEST_METHOD is set here, which is what makes this a shell and
  // not a web server. The settings file is not written in this test, yet the usage must still name
  // its path.
  plan.Env = {"PATH=/usr/bin:/bin", "KILNSERV_CONFIG=" + base_ + "/kilnserv.conf"};
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_TRUE(result.Out.starts_with("Usage: kilnserv --check | --help\n")) << result.Out;
  for (const std::string& part : std::vector<std::string>{
           "\n  --check  prints every setting in effect and where it came from, then tries each piece",
           "\n  --help   shows this text.\n",
           "in the settings file " + base_ + "/kilnserv.conf (KILNSERV_CONFIG",
           "Run as root, it checks as www-data."}) {
    EXPECT_NE(result.Out.find(part), std::string::npos) << part << "\n" << result.Out;
  }
  EXPECT_EQ(result.Err, "");
}

TEST_F(KilnservCheckTest, AnEntryOfTheLoginsIsShownAndItsFoldersChecked) {
  for (const char* folder : {"/users", "/users/alice", "/users/alice/app", "/users/bob", "/users/.hidden"}) {
    Folder(base_ + folder);
  }
  Own(base_ + "/users/alice/app");
  Own(base_ + "/users/bob");  // a login's folder that the web server's user may write
  // With DOCUMENT_ROOT set to BASE/cgi below, this leads to BASE/users. The line on the source
  // folder keeps the "/cgi/../" as written, while the lines on the logins' folder show the
  // resolved path.
  settings_ += "KILNSERV_SOURCES={{DOCROOT}}/../users/{{USER}}\n";
  const TProcessResult result = Check({}, {"DOCUMENT_ROOT=" + base_ + "/cgi"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
  for (const std::string& line : std::vector<std::string>{
           "KILNSERV_SOURCES={{DOCROOT}}/../users/{{USER}}  (file)\n",
           "ok   source folder " + base_ +
               "/cgi/../users/{{USER}} is each login's own: the web server must ask for a login before "
               "kilnserv runs (a request without one compiles nothing there)\n",
           "ok   logins' folder " + base_ + "/users is not served by the web server\n",
           "ok   logins' folder " + base_ + "/users is not writable by www-data\n",
           "ok   source folder " + base_ + "/users/alice is not served by the web server\n",
           "ok   project " + base_ + "/users/alice/app is writable by www-data\n",
       }) {
    EXPECT_NE(result.Out.find(line), std::string::npos) << line << "\n" << result.Out;
  }
  // Compares the whole list, so bob's folder must be the one failure and alice's folder, which
  // stayed root's, must pass.
  EXPECT_EQ(FailLines(result.Out),
            std::vector<std::string>{"FAIL source folder " + base_ + "/users/bob is writable by www-data"})
      << result.Out;
  // A folder whose name starts with a dot is not taken for a login.
  EXPECT_EQ(result.Out.find(".hidden"), std::string::npos) << result.Out;
  // A logins' folder that is missing, or served by the web server.
  for (const std::string& entry : {base_ + "/missing/{{USER}}", base_ + "/cgi/{{USER}}"}) {
    settings_ += "KILNSERV_SOURCES=" + entry + "\n";
    // Cuts the last part off: BASE/missing/{{USER}} gives BASE/missing, the folder the FAIL line
    // names.
    const std::string folder = entry.substr(0, entry.rfind('/'));
    const std::string fail =
        entry.starts_with(base_ + "/missing")
            ? "FAIL logins' folder " + folder + " does not exist"
            : "FAIL logins' folder " + folder + " is served by the web server (" + folder + ")";
    const std::vector<std::string> fails = FailLines(Check({}, {"DOCUMENT_ROOT=" + base_ + "/cgi"}).Out);
    // Looks for the line among the others, since one entry may give more than one FAIL.
    EXPECT_NE(std::find(fails.begin(), fails.end(), fail), fails.end()) << testing::PrintToString(fails);
  }
}

TEST_F(KilnservCheckTest, AFolderTheWebServerCannotUseGetsTheFixOfItsGroup) {
  // A project of a folder of root's is the web server's to own; one of a
  // folder of another group (a login's, shared with its developer) stays in
  // that group, which the web server's user must then be a member of.
  const group* staff = getgrnam("staff");
  if (staff == nullptr) GTEST_SKIP() << "no group staff";
  const std::string old = base_ + "/src/old", ann = base_ + "/users/ann", app = ann + "/app",
                    cy = base_ + "/users/cy";
  Folder(old);
  Folder(base_ + "/users");
  // The modes choose the finding. ann is open to others, so the check gets through to app; app and
  // cy give others nothing, so www-data, outside the group staff, cannot write the first or read
  // the second.
  for (const auto& [folder, mode] : {std::pair(ann, 02755), std::pair(app, 02750), std::pair(cy, 02750)}) {
    Folder(folder, mode);
    ASSERT_EQ(chown(folder.c_str(), 0, staff->gr_gid), 0);
  }
  settings_ += "KILNSERV_SOURCES=" + base_ + "/src:" + base_ + "/users/{{USER}}\n";
  const TProcessResult result = Check();
  EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
  const std::string join = "adduser www-data staff (then restart the web server), ";
  // old belongs to root's group, so its fix hands it to www-data. app and cy belong to staff, so
  // their fixes keep the group and have www-data join it. The g+s in app's fix makes new entries
  // inherit that group.
  const std::pair<std::string, std::string> fails[] = {
      {"FAIL project " + old + " is not writable by www-data",
       "chown -R www-data: " + old + " && chmod -R u+rwX " + old},
      {"FAIL project " + app + " is not writable by www-data", join + "chgrp -R staff " + app +
                                                                   " && chmod -R g+rwX " + app + " && find " +
                                                                   app + " -type d -exec chmod g+s {} +"},
      {"FAIL source folder " + cy + " cannot be read by www-data", join + "chmod g+rx " + cy},
  };
  std::vector<std::string> lines;
  for (const auto& [fail, fix] : fails) {
    lines.push_back(fail);
    EXPECT_NE(result.Out.find(fail + "\n     fix: " + fix + "\n"), std::string::npos) << fix << "\n"
                                                                                      << result.Out;
  }
  // In the order the folders are listed in.
  std::vector<std::string> found = FailLines(result.Out);
  // Both lists are sorted because the order of the findings is no part of what is tested; an extra
  // or missing FAIL still shows.
  std::sort(found.begin(), found.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(found, lines) << result.Out;
}

TEST_F(KilnservCheckTest, TheCompilersUmaskIsNamed) {
  // A child process inherits the umask, so setting it here fixes what the check finds. The old
  // value is put back at the end, as it holds for the whole test process.
  const mode_t own = umask(022);  // the shell's, which the check names when none is set
  // An empty value counts as not set. The modes follow from 666 for files and 777 for folders less
  // the mask: 022 gives 644 and 755, 002 gives 664 and 775.
  const std::pair<std::string, std::string> cases[] = {
      {"",
       "ok   umask of the compiler: the web server's own (KILNSERV_UMASK is not set; this shell's, 022, "
       "gives files 644, folders 755)\n"},
      {"002",
       "ok   umask of the compiler 002 (KILNSERV_UMASK): what a compile makes gets files 664, folders "
       "775\n"},
  };
  for (const auto& [mask, line] : cases) {
    const TProcessResult result = Check({}, {"KILNSERV_UMASK=" + mask});
    EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find(line), std::string::npos) << line << result.Out;
  }
  umask(own);
}

TEST_F(KilnservCheckTest, ADeviceFolderIsUsedOnlyWhenFitAndElseWarnedOf) {
  // Each case spoils a fresh device folder; the sandbox's own run goes on either way.
  const auto replace_device = [](const std::string& path, mode_t kind, unsigned minor) {
    // mknod fails on a name that exists, so the good device is removed first. Kind and minor
    // number are chosen so that one property is wrong: zero stays a character device but becomes
    // 1:7, null keeps 1:3 but becomes a block device.
    unlink(path.c_str());
    mknod(path.c_str(), kind | 0666, makedev(1, minor));
  };
  // $0 is the device folder and "$@" the check. The folder is first bound onto itself to become a
  // mount of its own, because nodev can then be set for it alone by the remount.
  const std::string nodev = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,nodev \"$0\" && exec \"$@\"";
  // Why is the reason the check must give, and its being empty selects the "ok" line. The two
  // flags default to false, so a case names them when it needs them.
  struct TCase {
    std::string Name;
    std::function<void(const std::string& folder)> spoil;
    std::string Why;  // "" when the folder is used
    bool OnANodevMount = false;
    bool Relative = false;  // named by its path from / (the check's working directory)
  };
  const TCase cases[] = {
      {"as made", [](const std::string&) {}, ""},
      {"an entry more", [](const std::string& f) { WriteFile(f + "/extra", ""); },
       "extra is not one of null, zero, urandom and shm"},
      {"a device less", [](const std::string& f) { unlink((f + "/urandom").c_str()); },
       "it lacks one of null, zero, urandom and shm"},
      {"another device by its name", [&](const std::string& f) { replace_device(f + "/zero", S_IFCHR, 7); },
       "zero is not the character device 1:5"},
      {"a block device", [&](const std::string& f) { replace_device(f + "/null", S_IFBLK, 3); },
       "null is not the character device 1:3"},
      {"shm elsewhere",
       [](const std::string& f) {
         unlink((f + "/shm").c_str());
         symlink("/etc", (f + "/shm").c_str());
       },
       "shm is not a link to /tmp"},
      {"written by its group too", [](const std::string& f) { chmod(f.c_str(), 0575); },
       "others than its owner may write it"},
      {"the compiler's user's", [this](const std::string& f) { Own(f); },
       "it belongs to the user kilnserv runs as, whom the compiler runs as"},
      {"a device of the compiler's user", [this](const std::string& f) { Own(f + "/null"); },
       "null belongs to the user kilnserv runs as"},
      {"a link to one as made",
       [](const std::string& f) {
         // The folder behind the link is still as made, so the link itself is what gets refused.
         rename(f.c_str(), (f + "-real").c_str());
         symlink((f + "-real").c_str(), f.c_str());
       },
       "it is no folder that can be opened"},
      {"missing", [](const std::string& f) { RemoveTree(f); }, "it is no folder that can be opened"},
      {"named by a relative path", [](const std::string&) {}, "it is not a full path", false, true},
      {"on a file system without devices", [](const std::string&) {},
       "its file system does not allow devices (nodev)", true},
  };
  // A trial run: where the system does not let even root make device nodes, the cases below could
  // not be set up.
  if (!MakeDeviceFolder(base_ + "/devices")) GTEST_SKIP() << "no devices can be made here";
  int number = 0;
  for (const TCase& c : cases) {
    // A new numbered folder for each case replaces the TearDown and SetUp of the other loops:
    // devices1, devices2 and so on, within one site.
    const std::string folder = base_ + "/devices" + std::to_string(++number);
    ASSERT_TRUE(MakeDeviceFolder(folder)) << c.Name;
    c.spoil(folder);
    const std::vector<std::string> wrapper =
        c.OnANodevMount
            ? std::vector<std::string>{"/usr/bin/unshare", "--mount", "/bin/sh", "-c", nodev, folder}
            : std::vector<std::string>{};
    // Drops the leading slash. From the working directory / the path still leads to the same
    // folder, so it is refused for its form and not for being missing.
    const std::string named = c.Relative ? folder.substr(1) : folder;
    const TProcessResult result = Check(wrapper, {"KILNSERV_DEVICES=" + named});
    // An unfit folder costs a warning and more mounts, not the check.
    EXPECT_EQ(result.ExitStatus, 0) << c.Name << "\n" << result.Out << result.Err;
    const std::string line =
        c.Why.empty()
            ? "\nok   the sandbox's /dev: " + named + " (KILNSERV_DEVICES), in one mount\n"
            : "\nwarn the sandbox's /dev: " + named +
                  " (KILNSERV_DEVICES) is not used, so each device takes a mount of its own: " + c.Why +
                  "\n     fix: as root, make it as the package does: systemd-tmpfiles --create "
                  "/usr/lib/tmpfiles.d/kilnserv.conf\n";
    EXPECT_NE(result.Out.find(line), std::string::npos) << c.Name << "\n" << line << result.Out;
    EXPECT_NE(result.Out.find("\nok   bubblewrap runs a confined /bin/true as www-data\n"), std::string::npos)
        << c.Name << "\n"
        << result.Out;
  }
}

TEST_F(KilnservCheckTest, AnFcgiwrapOfOneChildIsWarnedOf) {
  // Debian's fcgiwrap.service starts it so: without -c, one CGI program at a time.
  TProcessPlan start;
  // The shell puts fcgiwrap in the background and prints its process id. The redirections keep
  // fcgiwrap off the shell's output, which would otherwise stay open as long as fcgiwrap lives and
  // garble the number.
  start.Argv = {"/bin/sh", "-c", "/usr/sbin/fcgiwrap -s \"unix:$0\" </dev/null >/dev/null 2>&1 & echo $!",
                base_ + "/run/fcgiwrap.socket"};
  const TProcessResult started = RunProcess(start);
  const pid_t fcgiwrap = std::atoi(started.Out.c_str());
  // atoi gives 0 for text without a number, and kill with 0 would signal the test's own process
  // group, so the test stops here.
  ASSERT_GT(fcgiwrap, 0) << started.Out << started.Err;
  // The shell returns before fcgiwrap is up. Its socket appearing shows that it runs, so the check
  // can find it.
  EXPECT_TRUE(WaitUntil([this] { return Exists(base_ + "/run/fcgiwrap.socket"); }));
  const TProcessResult result = Check();
  kill(fcgiwrap, SIGTERM);
  EXPECT_EQ(result.ExitStatus, 0) << result.Out << result.Err;  // a warning fails nothing
  // The process id differs from run to run, so the line is matched in two parts around it.
  EXPECT_NE(result.Out.find("\nwarn fcgiwrap (process "), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find(") runs one CGI program at a time: each compile holds every other request\n"
                            "     fix: give it as many children as compiles may run and wait (fcgiwrap -c N"),
            std::string::npos)
      << result.Out;
}

TEST_F(KilnservCheckTest, AWebServersArgumentsRunNoCheckAndShowNoUsage) {
  // A query string without "=" reaches a CGI program as its arguments.
  for (const std::string word : {"--check", "--help"}) {
    // Each variable is tried without the other, as either one must be enough to tell that a web
    // server made the call.
    for (const std::string cgi : {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET"}) {
      TProcessPlan plan;
      plan.Argv = {base_ + "/cgi/kilnserv", word};
      plan.Env = {cgi, "QUERY_STRING=" + word, "PATH=/usr/bin:/bin",
                  "KILNSERV_CONFIG=" + base_ + "/kilnserv.conf"};
      const TProcessResult result = RunProcess(plan);
      // The refusal is a page for the browser, so the program itself still ends with 0.
      EXPECT_EQ(result.ExitStatus, 0) << word << " " << cgi;
      // A GET is answered as every request that is not posted, and a request without a method too.
      EXPECT_NE(result.Out.find("\r\n\r\nError: Compile requests must be posted\r\n"), std::string::npos)
          << word << " " << cgi << "\n"
          << result.Out;
      // The check prints settings by their KILNSERV_ names, so none of them in the page means that
      // it did not run.
      EXPECT_EQ(result.Out.find("KILNSERV_"), std::string::npos) << result.Out;
      EXPECT_EQ(result.Out.find("Usage"), std::string::npos) << result.Out;
    }
  }
}

}  // namespace
