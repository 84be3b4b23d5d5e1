// The release files of `make package` as an administrator and a user take
// them: the Debian package installed with dpkg and served by Apache with
// Debian's own configuration and the package's kiln.conf, compiling with kiln
// and with the Windows zip's kiln.exe, the deploy guide's login block letting
// no other URL reach a program, the guide's project passing the check, its
// configurations enabled as the guide says, then purged without a trace (an
// nginx server block that still includes the snippet named); served by
// Apache and by nginx with fcgiwrap with its settings file alone, its
// compile log holding one whole line for each of many requests at once;
// each web server's HTTPS and login recipe of the deploy guide, run as
// written, serving both clients over HTTPS with the login alone; and the
// Linux client's package, lintian-clean, installed with dpkg, compiling on a
// site named by the user's own kiln.cfg, and purged.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/guide.h"
#include "tests/support/owned_fd.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

const std::string kDist = std::string(KILN_SOURCE_DIR) + "/dist";
const std::string kHello = "Hello from a program compiled by kilnserv\n";
const std::string kSettingsFile = "/etc/kilnserv.conf";
const std::string kCompileLog = "/var/log/kilnserv/compile.log";

/// The file in dist/ whose name starts with `prefix` and ends with `suffix`, or "".
std::string DistFile(const std::string& prefix, const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kDist, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) return entry.path().string();
  }
  return "";
}

// A tool of the administrator's: the package tools ask nothing.
TProcessResult RunAdminTool(std::vector<std::string> argv) {
  return RunTool(std::move(argv), {"DEBIAN_FRONTEND=noninteractive"}, 300);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uid_t WebServerUid() {
  const passwd* entry = getpwnam("www-data");
  return entry != nullptr ? entry->pw_uid : 0;
}

bool PackageInstalled(const std::string& package) {
  return RunAdminTool({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package}).Out == "install ok installed";
}

TEST(PackageFilesTest, LintianFindsNoError) {
  const std::string deb = DistFile("kilnserv_" KILN_VERSION "_", ".deb");
  if (deb.empty()) GTEST_SKIP() << "no kilnserv package in dist/: run `make package` first";
  const TProcessResult lintian = RunAdminTool({"/usr/bin/lintian", "--fail-on", "error", deb});
  EXPECT_EQ(lintian.ExitStatus, 0) << lintian.Out << lintian.Err;
}

TEST(PackageFilesTest, TheKilnDebIsLintianCleanAndPlacesTheClientInUsrBinWithItsManualPage) {
  const std::string deb = DistFile("kiln_" KILN_VERSION "_", ".deb");
  if (deb.empty()) GTEST_SKIP() << "no kiln package in dist/: run `make package` first";
  const TProcessResult lintian = RunAdminTool({"/usr/bin/lintian", "--fail-on", "error,warning", deb});
  EXPECT_EQ(lintian.ExitStatus, 0) << lintian.Out << lintian.Err;
  // dpkg-deb's listing: the mode, the owner, the size, the date and time, the path.
  std::vector<std::string> files;
  for (const std::string& line : Lines(RunAdminTool({"/usr/bin/dpkg-deb", "-c", deb}).Out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (!mode.starts_with('d')) files.push_back(mode + " " + path);
  }
  EXPECT_EQ(files,
            (std::vector<std::string>{
                "-rwxr-xr-x ./usr/bin/kiln", "-rw-r--r-- ./usr/share/doc/kiln/changelog.gz",
                "-rw-r--r-- ./usr/share/doc/kiln/copyright", "-rw-r--r-- ./usr/share/doc/kiln/editors.md.gz",
                "-rw-r--r-- ./usr/share/man/man1/kiln.1.gz"}));
}

TEST(PackageFilesTest, WindowsZipHoldsTheClientAnExampleConfigAndAReadme) {
  const std::string zip = DistFile("kiln-" KILN_VERSION "-windows-x86_64", ".zip");
  if (zip.empty()) GTEST_SKIP() << "no Windows zip in dist/: run `make package` first";
  const TProcessResult listing = RunAdminTool({"/usr/bin/cmake", "-E", "tar", "tf", zip});
  const std::string top = "kiln-" KILN_VERSION "-windows-x86_64/";
  EXPECT_EQ(Lines(listing.Out),
            (std::vector<std::string>{top, top + "kiln.cfg", top + "kiln.exe", top + "README.txt"}));
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP()
          << "installing the Debian package needs root (dpkg -i); run the tests as root to include it";
    }
    deb_ = DistFile("kilnserv_" KILN_VERSION "_", ".deb");
    zip_ = DistFile("kiln-" KILN_VERSION "-windows-x86_64", ".zip");
    if (deb_.empty() || zip_.empty()) GTEST_SKIP() << "no release files in dist/: run `make package` first";
    lock_ = HoldMachineConfiguration(true);
    ASSERT_GE(lock_.get(), 0) << "another package test held the machine-wide lock too long";
    if (PackageInstalled("kilnserv"))
      GTEST_SKIP() << "a kilnserv package is installed on this machine; the test leaves it alone";
    work_ = MakeTempDir();
    chmod(work_.c_str(), 0755);
  }
  void TearDown() override {
    if (!project_.empty()) RemoveTree(project_);
    if (installed_) RunAdminTool({"/usr/bin/dpkg", "--purge", "kilnserv"});
    if (client_installed_) RunAdminTool({"/usr/bin/dpkg", "--purge", "kiln"});
    if (!work_.empty()) RemoveTree(work_);
  }

  // Installs the package; returns the paths it placed.
  std::vector<std::string> Install() {
    const TProcessResult install = RunAdminTool({"/usr/bin/dpkg", "-i", deb_});
    installed_ = install.ExitStatus == 0;
    EXPECT_TRUE(installed_) << install.Out << install.Err;
    return Lines(RunAdminTool({"/usr/bin/dpkg-query", "-L", "kilnserv"}).Out);
  }

  // The zip's kiln.exe, unpacked with a kiln.cfg naming `domain` in place of the example.
  std::string UnpackWindowsClient(const std::string& domain) {
    TProcessPlan unpack;
    unpack.Argv = {"/usr/bin/cmake", "-E", "tar", "xf", zip_};
    unpack.Cwd = work_;
    EXPECT_EQ(RunProcess(unpack).ExitStatus, 0);
    const std::string dir = work_ + "/kiln-" KILN_VERSION "-windows-x86_64";
    EXPECT_NE(ReadFile(dir + "/kiln.cfg").find("\r\n/cgi-bin/kiln/kilnserv\r\n"), std::string::npos);
    WriteFile(dir + "/kiln.cfg", domain + "\r\n/cgi-bin/kiln/kilnserv\r\n");
    return dir + "/kiln.exe";
  }

  // Sets `lines` (NAME=value) in the installed settings file as an
  // administrator would: each in place of the line that sets its name, or
  // added at the end.
  static void EditSettingsFile(const std::vector<std::string>& lines) {
    std::string text = ReadFile(kSettingsFile);
    for (const std::string& line : lines) {
      const std::string start = "\n" + line.substr(0, line.find('=') + 1);
      const size_t at = text.find(start);
      if (at == std::string::npos) {
        text += line + "\n";
      } else {
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
      }
    }
    WriteFile(kSettingsFile, text);
  }

  // The deploy guide's recipe of a source folder and a project, as written on this machine,
  // then the guide's check as root: it fails nothing. The project is removed again.
  void ExpectTheGuidesProjectPassesTheCheck() {
    const std::string project = "/srv/kiln/src/hello";
    if (Exists(project)) return;  // a project of this machine's is left alone
    const std::string recipe = GuideBlock("docs/deploy.md", "<!-- recipe: a source folder and a project -->");
    ASSERT_NE(recipe.find(project), std::string::npos) << recipe;
    const TProcessResult made = RunAdminTool({"/bin/bash", "-euo", "pipefail", "-c", recipe});
    EXPECT_EQ(made.ExitStatus, 0) << recipe << made.Out << made.Err;
    const TProcessResult check = RunAdminTool({"/usr/lib/kilnserv/kilnserv", "--check"});
    RemoveTree(project);
    EXPECT_EQ(check.ExitStatus, 0) << check.Out << check.Err;
    EXPECT_EQ(check.Out.find("\nFAIL "), std::string::npos) << check.Out;
    EXPECT_NE(check.Out.find("\nok   project " + project + " is writable by www-data\n"), std::string::npos)
        << check.Out;
    // The device folder that systemd-tmpfiles made as the package installed is the sandbox's /dev,
    // wherever devices can be made at all.
    const std::string probe = MakeTempDir();
    const bool devices_made_here = MakeDeviceFolder(probe + "/dev");
    RemoveTree(probe);
    if (Exists("/usr/bin/systemd-tmpfiles") && devices_made_here) {
      EXPECT_NE(check.Out.find(
                    "\nok   the sandbox's /dev: /var/lib/kilnserv/dev (KILNSERV_DEVICES), in one mount\n"),
                std::string::npos)
          << check.Out;
    }
  }

  std::string deb_;
  std::string zip_;
  std::string work_;
  std::string project_;  // made below the package's source folder
  bool had_srv_kiln_ = Exists("/srv/kiln");
  bool installed_ = false;
  bool client_installed_ = false;  // the kiln package
  TOwnedFd lock_;
};

TEST_F(PackageTest, InstallsServesBothClientsAndPurgesWithoutATrace) {
  const std::vector<std::string> placed = Install();
  ASSERT_TRUE(installed_);
  const std::string conffiles =
      RunAdminTool({"/usr/bin/dpkg-query", "-W", "-f=${Conffiles}", "kilnserv"}).Out;
  for (const char* conf :
       {"/etc/kilnserv.conf", "/etc/logrotate.d/kilnserv", "/etc/apache2/conf-available/kiln.conf",
        "/etc/lighttpd/conf-available/50-kiln.conf", "/etc/nginx/snippets/kiln.conf"}) {
    EXPECT_NE(conffiles.find(conf), std::string::npos) << conffiles;
  }
  // kilnserv and its compiler link in a folder of their own, out of Debian's shared CGI folder.
  EXPECT_EQ(std::filesystem::canonical("/usr/lib/kilnserv/fpc"), std::filesystem::canonical("/usr/bin/fpc"));
  EXPECT_FALSE(Exists("/usr/lib/cgi-bin/kiln"));
  // The compile slots' folder, the web server's user's alone; the source folder, root's.
  struct stat runtime, sources;
  ASSERT_EQ(lstat("/run/kilnserv", &runtime), 0);
  EXPECT_TRUE(S_ISDIR(runtime.st_mode));
  EXPECT_EQ(runtime.st_mode & 07777, 0700u);
  EXPECT_EQ(runtime.st_uid, WebServerUid());
  ASSERT_EQ(lstat("/srv/kiln/src", &sources), 0);
  EXPECT_TRUE(S_ISDIR(sources.st_mode));
  EXPECT_EQ(sources.st_uid, 0u);

  // A project of the package's source folder, as an administrator makes one.
  const std::string examples = project_ = "/srv/kiln/src/kiln-package-test-" + std::to_string(getpid());
  ASSERT_EQ(RunAdminTool({"/bin/cp", "-r", std::string(KILN_SOURCE_DIR) + "/examples", examples}).ExitStatus,
            0);
  GiveToWebServerUser(examples);
  const std::string source = examples + "/hello/hello.pas";
  const std::string output = "-FE" + examples + "/hello";
  TProcessPlan hello;
  hello.Argv = {examples + "/hello/hello"};
  {
    // Debian's own Apache configuration with the package's kiln.conf: it works out of the box
    // from this machine.
    TPrivateSite site("apache-package");
    ASSERT_TRUE(site.ok()) << site.start_log();
    const TProcessResult linux_client =
        RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux),
                  {"==" + site.domain(), "==/cgi-bin/kiln/kilnserv", source, output}, 120);
    EXPECT_EQ(linux_client.ExitStatus, 0) << linux_client.Out;
    EXPECT_EQ(RunProcess(hello).Out, kHello);

    if (ClientBinary(TClientKind::Windows).empty()) {
      ADD_FAILURE() << "KILN_EXE is not set: kiln.exe cannot run under wine here";
    } else {
      std::filesystem::remove(hello.Argv[0]);
      const TProcessResult windows_client =
          RunClient(TClientKind::Windows, UnpackWindowsClient(site.domain()), {source, output}, 120);
      EXPECT_EQ(windows_client.ExitStatus, 0) << windows_client.Out;
      EXPECT_EQ(RunProcess(hello).Out, kHello);
    }
  }
  {
    // The guide's login block for /cgi-bin/kiln/ added: with the login, no other path there
    // reaches a program, and kilnserv is the login's.
    TPrivateSite site("apache-package", "", {}, TSiteAccess{false, "kiln:secret-word"});
    ASSERT_TRUE(site.ok()) << site.start_log();
    const std::string base = "http://127.0.0.1:" + std::to_string(site.port());
    for (const char* path : {"/cgi-bin/kiln/fpc?-iV", "/cgi-bin/kiln/fpc", "/cgi-bin/kiln/",
                             "/cgi-bin/kiln/kilnserv.conf", "/cgi-bin/kiln/%66pc?-iV"}) {
      const TProcessResult got =
          RunAdminTool({"/usr/bin/curl", "-s", "-u", "kiln:secret-word", "-w", "\n%{http_code}", "--data-raw",
                        "param0=" + source + "&compilepath=fpc&cmd=compile", base + path});
      const std::string status = got.Out.substr(got.Out.rfind('\n') + 1);
      EXPECT_TRUE(status == "403" || status == "404") << path << ": " << got.Out;
      EXPECT_EQ(got.Out.find("3.2"), std::string::npos) << path << " ran the compiler: " << got.Out;
    }
    const TProcessResult anonymous =
        RunAdminTool({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-raw",
                      "param0=x", base + "/cgi-bin/kiln/kilnserv"});
    EXPECT_EQ(anonymous.Out, "401");
    std::filesystem::remove(hello.Argv[0]);
    const TProcessResult logged_in =
        RunAdminTool({"/usr/bin/curl", "-s", "-u", "kiln:secret-word", "--data-urlencode", "param0=" + source,
                      "--data-urlencode", "param1=" + output, "--data-raw", "compilepath=fpc&cmd=compile",
                      base + "/cgi-bin/kiln/kilnserv"});
    EXPECT_NE(logged_in.Out.find("Linking "), std::string::npos) << logged_in.Out;
    EXPECT_EQ(RunProcess(hello).Out, kHello);
  }
  RemoveTree(examples);
  ExpectTheGuidesProjectPassesTheCheck();
  // Enabled as the guide says, the configurations are taken out of service by the purge too.
  EXPECT_EQ(RunAdminTool({"/usr/sbin/a2enconf", "-q", "kiln"}).ExitStatus, 0);
  EXPECT_TRUE(Exists("/etc/apache2/conf-enabled/kiln.conf"));
  // lighttpd's tool enables the modules the configuration needs too: they are the machine's
  // again once the test is done.
  std::vector<std::string> lighttpd_modules;
  for (const char* module :
       {"/etc/lighttpd/conf-enabled/10-cgi.conf", "/etc/lighttpd/conf-enabled/05-setenv.conf"}) {
    if (!Exists(module)) lighttpd_modules.push_back(module);
  }
  const TProcessResult lighttpd = RunAdminTool({"/usr/sbin/lighty-enable-mod", "kiln"});
  for (const std::string& module : lighttpd_modules) std::filesystem::remove(module);
  EXPECT_EQ(lighttpd.ExitStatus, 0) << lighttpd.Out << lighttpd.Err;
  EXPECT_TRUE(Exists("/etc/lighttpd/conf-enabled/50-kiln.conf"));
  // A server block that still includes nginx's snippet is named by the purge, which removes it.
  const std::string nginx_site = "/etc/nginx/conf.d/kiln-package-test-" + std::to_string(getpid()) + ".conf";
  WriteFile(nginx_site, "server {\n    listen 127.0.0.1:9;\n    include snippets/kiln.conf;\n}\n");
  const TProcessResult purge = RunAdminTool({"/usr/bin/dpkg", "--purge", "kilnserv"});
  std::filesystem::remove(nginx_site);
  EXPECT_EQ(purge.ExitStatus, 0) << purge.Out << purge.Err;
  EXPECT_NE((purge.Out + purge.Err)
                .find("kilnserv: " + nginx_site +
                      " includes snippets/kiln.conf, which is gone now: remove that include before nginx "
                      "starts or reloads\n"),
            std::string::npos)
      << purge.Out << purge.Err;
  installed_ = purge.ExitStatus != 0;
  EXPECT_FALSE(PackageInstalled("kilnserv"));
  for (const std::string& path : placed) {
    // Folders such as /etc/apache2 belong to other packages as well and stay.
    EXPECT_TRUE(!Exists(path) || IsDirectory(path)) << path << " is left behind";
  }
  for (const char* own : {"/usr/lib/kilnserv", "/usr/share/doc/kilnserv",
                          "/etc/apache2/conf-enabled/kiln.conf", "/etc/lighttpd/conf-enabled/50-kiln.conf",
                          "/var/log/kilnserv", "/run/kilnserv", "/var/lib/kilnserv"}) {
    EXPECT_FALSE(Exists(own)) << own << " is left behind";
  }
  if (!had_srv_kiln_) {
    EXPECT_FALSE(Exists("/srv/kiln")) << "/srv/kiln is left behind";
  }
}

// A web server of the deploy guide's HTTPS recipes, and what it answers kiln over plain HTTP.
struct THttpsRecipe {
  std::string Server;
  std::string PlainAnswer;
};

void PrintTo(const THttpsRecipe& recipe, std::ostream* out) { *out << recipe.Server; }
std::string NamePart(const THttpsRecipe& recipe) { return recipe.Server; }

class PackageHttpsTest : public PackageTest, public ::testing::WithParamInterface<THttpsRecipe> {};

TEST_P(PackageHttpsTest, TheGuidesRecipeServesBothClientsOverHttpsWithTheLoginAlone) {
  Install();
  ASSERT_TRUE(installed_);
  const std::string examples = project_ = "/srv/kiln/src/kiln-package-https-test-" + std::to_string(getpid());
  ASSERT_EQ(RunAdminTool({"/bin/cp", "-r", std::string(KILN_SOURCE_DIR) + "/examples", examples}).ExitStatus,
            0);
  GiveToWebServerUser(examples);
  const std::string password = "pw-7d31a0";
  TPrivateSite site(GetParam().Server + "-package", "", {},
                    TSiteAccess{.Tls = true, .Login = "ann:" + password});
  ASSERT_TRUE(site.ok()) << site.start_log();
  WriteFile(work_ + "/netrc", "machine localhost login ann password " + password + "\n", 0600);
  WriteFile(work_ + "/netrc-elsewhere", "machine build.example.com login ann password " + password + "\n",
            0600);
  struct TCase {
    const char* What;
    std::string Domain;
    const char* Netrc;
    std::string Answer;
    int ExitStatus;
    std::string ProgramOutput;
  };
  const std::vector<TCase> cases = {
      {"over HTTPS with the login", site.domain(), "netrc", "Response code: 200\nResponse message: 200 OK\n",
       0, kHello},
      {"over HTTPS without a login", site.domain(), "netrc-elsewhere",
       "Response code: 401\nResponse message: 401 Unauthorized\n", 4, ""},
      // kiln sends a login to this machine over plain HTTP too: the server still refuses.
      {"over plain HTTP with the login", "localhost:" + std::to_string(site.plain_port()), "netrc",
       GetParam().PlainAnswer, 4, ""},
  };
  const std::string source = examples + "/hello/hello.pas";
  TProcessPlan hello;
  hello.Argv = {examples + "/hello/hello"};
  for (TClientKind kind : {TClientKind::Linux, TClientKind::Windows}) {
    const std::string binary = ClientBinary(kind);
    if (binary.empty()) {
      ADD_FAILURE() << "KILN_EXE is not set: kiln.exe cannot run under wine here";
      continue;
    }
    for (const TCase& c : cases) {
      std::filesystem::remove(hello.Argv[0]);
      const TProcessResult result =
          RunClient(kind, binary,
                    {"==" + c.Domain, "==/cgi-bin/kiln/kilnserv", source, "-FE" + examples + "/hello"}, 120,
                    {"KILN_CA_FILE=" + ClientFileName(kind, site.ca_file()),
                     "KILN_NETRC=" + ClientFileName(kind, work_ + "/" + c.Netrc)});
      const std::string out = LinuxLines(result.Out);
      EXPECT_EQ(result.ExitStatus, c.ExitStatus) << ClientName(kind) << ", " << c.What << "\n" << out;
      EXPECT_NE(out.find(c.Answer), std::string::npos) << ClientName(kind) << ", " << c.What << "\n" << out;
      EXPECT_EQ(RunProcess(hello).Out, c.ProgramOutput) << ClientName(kind) << ", " << c.What;
      EXPECT_EQ(result.Out.find(password), std::string::npos);
    }
  }
  // The login takes the place of "this machine only": another address gets in with it (Apache's
  // "Require local" counts all of 127.0.0.0/8 as this machine, lighttpd's and nginx's rule only
  // 127.0.0.1).
  std::filesystem::remove(hello.Argv[0]);
  const TProcessResult other_address = RunAdminTool(
      {"/usr/bin/curl", "-s", "--interface", "127.0.0.2", "--cacert", site.ca_file(), "-u", "ann:" + password,
       "--data-urlencode", "param0=" + source, "--data-urlencode", "param1=-FE" + examples + "/hello",
       "--data-raw", "compilepath=fpc&cmd=compile", site.url()});
  EXPECT_NE(other_address.Out.find("Linking "), std::string::npos) << other_address.Out;
  EXPECT_EQ(RunProcess(hello).Out, kHello);
}

INSTANTIATE_TEST_SUITE_P(
    WebServers, PackageHttpsTest,
    ::testing::Values(THttpsRecipe{"apache", "Response code: 403\nResponse message: 403 Forbidden\n"},
                      THttpsRecipe{"lighttpd", "Response code: 403\nResponse message: 403 Forbidden\n"},
                      THttpsRecipe{"nginx", "Response code: 404\nResponse message: 404 Not Found\n"}),
    TParamName());

TEST_F(PackageTest, TheKilnDebInstallsAClientThatReadsItsConfigFromTheUsersFolderAndCompiles) {
  const std::string deb = DistFile("kiln_" KILN_VERSION "_", ".deb");
  if (deb.empty()) GTEST_SKIP() << "no kiln package in dist/: run `make package` first";
  if (PackageInstalled("kiln"))
    GTEST_SKIP() << "a kiln package is installed on this machine; the test leaves it alone";
  const TProcessResult install = RunAdminTool({"/usr/bin/dpkg", "-i", deb});
  client_installed_ = install.ExitStatus == 0;
  ASSERT_TRUE(client_installed_) << install.Out << install.Err;
  const std::vector<std::string> placed = Lines(RunAdminTool({"/usr/bin/dpkg-query", "-L", "kiln"}).Out);
  EXPECT_EQ(access("/usr/bin/kiln", X_OK), 0);

  // Nobody keeps a kiln.cfg in /usr/bin: the user's own folder names the site.
  TPrivateSite site("apache");
  ASSERT_TRUE(site.ok()) << site.start_log();
  const std::string examples = site.AddExamples("examples");
  const std::string config = work_ + "/config/kiln/kiln.cfg";
  std::filesystem::create_directories(work_ + "/config/kiln");
  WriteFile(config, site.domain() + "\n/cgi-bin/kiln/kilnserv\n");
  std::filesystem::remove(examples + "/hello/hello");
  const TProcessResult client = RunClient(TClientKind::Linux, "/usr/bin/kiln",
                                          {examples + "/hello/hello.pas", "-FE" + examples + "/hello"}, 120,
                                          {"XDG_CONFIG_HOME=" + work_ + "/config"});
  EXPECT_EQ(client.ExitStatus, 0) << client.Out;
  EXPECT_NE(client.Out.find("\nUsing config file " + config + "\nDomain: " + site.domain() + "\n"),
            std::string::npos)
      << client.Out;
  TProcessPlan hello;
  hello.Argv = {examples + "/hello/hello"};
  EXPECT_EQ(RunProcess(hello).Out, kHello);

  const TProcessResult purge = RunAdminTool({"/usr/bin/dpkg", "--purge", "kiln"});
  EXPECT_EQ(purge.ExitStatus, 0) << purge.Out << purge.Err;
  client_installed_ = purge.ExitStatus != 0;
  EXPECT_FALSE(PackageInstalled("kiln"));
  for (const std::string& path : placed) {
    EXPECT_TRUE(!Exists(path) || IsDirectory(path)) << path << " is left behind";
  }
  EXPECT_FALSE(Exists("/usr/share/doc/kiln")) << "/usr/share/doc/kiln is left behind";
}

// The lines of a web server's configuration that are no comment and name a kilnserv setting.
std::vector<std::string> SettingLines(const std::string& conf) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(conf)) {
    if (line.find("KILNSERV_") != std::string::npos && !line.starts_with('#') &&
        line.find_first_not_of(" \t") != line.find('#')) {
      found.push_back(line);
    }
  }
  return found;
}

// What the log line of one request must look like, key by key.
const std::regex kLogLine(
    "time=20[0-9-]{8}T[0-9:]{8}\\.[0-9]{3}Z remote_addr=127\\.0\\.0\\.1 remote_user=\"\" source=[^ ]+ "
    "arguments=[0-9]+ outcome=([a-z_]+) status=[0-9]+ wall_ms=[0-9]+ queue_ms=[0-9]+ max_rss_kib=[0-9]+ "
    "output_bytes=[0-9]+");

TEST_F(PackageTest, TheSettingsFileAloneServesBothWebServersAndTheLogHoldsEveryRequest) {
  std::string kilnserv;  // the installed program
  for (const std::string& path : Install()) {
    if (path.ends_with("/kilnserv") && !IsDirectory(path) && access(path.c_str(), X_OK) == 0) kilnserv = path;
  }
  ASSERT_TRUE(installed_);
  ASSERT_FALSE(kilnserv.empty());
  struct stat log_folder;
  ASSERT_EQ(stat("/var/log/kilnserv", &log_folder), 0);
  const passwd* www_data = getpwnam("www-data");
  ASSERT_NE(www_data, nullptr);
  EXPECT_EQ(log_folder.st_uid, www_data->pw_uid) << "www-data owns the compile log's folder";
  const TProcessResult rotation =
      RunAdminTool({"/usr/sbin/logrotate", "--debug", "/etc/logrotate.d/kilnserv"});
  EXPECT_EQ(rotation.ExitStatus, 0) << rotation.Out << rotation.Err;
  // One compiler at a time and no waiting, so that requests at once find it busy.
  EditSettingsFile({"KILNSERV_JOBS=1", "KILNSERV_QUEUE_TIME=0"});
  for (const char* server : {"apache-package", "nginx-package"}) {
    TPrivateSite site(server);
    ASSERT_TRUE(site.ok()) << server << "\n" << site.start_log();
    for (const std::string& conf :
         {site.folder() + "/conf/server.conf", std::string("/etc/apache2/conf-available/kiln.conf"),
          std::string("/etc/nginx/snippets/kiln.conf")}) {
      EXPECT_EQ(SettingLines(ReadFile(conf)), std::vector<std::string>{}) << conf;
    }
    EditSettingsFile({"KILNSERV_SOURCES=" + site.folder() + "/src"});
    const std::string examples = site.AddExamples("examples");
    const std::string source = examples + "/hello/hello.pas";
    // The guide's first step after installing: the check, as the web server's user.
    const TProcessResult check = RunAdminTool(
        {"/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--init-groups", kilnserv, "--check"});
    EXPECT_EQ(check.ExitStatus, 0) << server << "\n" << check.Out << check.Err;
    EXPECT_NE(check.Out.find("KILNSERV_LOG=" + kCompileLog + "  (file)\n"), std::string::npos) << check.Out;
    const TProcessResult client = RunClient(
        TClientKind::Linux, ClientBinary(TClientKind::Linux),
        {"==" + site.domain(), "==/cgi-bin/kiln/kilnserv", source, "-FE" + examples + "/hello"}, 120);
    EXPECT_EQ(client.ExitStatus, 0) << server << "\n" << client.Out;
    EXPECT_NE(client.Out.find("Linking"), std::string::npos) << server << "\n" << client.Out;
    // A query string without "=" reaches a CGI program as its arguments: still no check.
    TProcessPlan query;
    query.Argv = {"/usr/bin/curl", "-s", site.url() + "?--check"};
    const std::string page = RunProcess(query).Out;
    EXPECT_EQ(page.find("KILNSERV_"), std::string::npos) << server << "\n" << page;

    const size_t lines_before = Lines(ReadFile(kCompileLog)).size();
    constexpr int kRequests = 32;
    std::vector<std::thread> requests;
    for (int i = 0; i < kRequests; ++i) {
      // A quarter names a compiler that is not allowed, a quarter a file outside the source
      // folders, the rest compile.
      const std::string form =
          i % 4 == 0   ? "param0=" + source + "&compilepath=/usr/bin/cc&cmd=compile"
          : i % 4 == 1 ? "param0=/etc/hostname&compilepath=fpc&cmd=compile"
                       : "param0=" + source + "&param1=-FE" + examples + "/hello&compilepath=fpc&cmd=compile";
      requests.emplace_back([form, &site] {
        TProcessPlan post;
        post.Argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw", form, site.url()};
        post.TimeoutSeconds = 120;
        RunProcess(post);
      });
    }
    for (std::thread& request : requests) request.join();
    const std::vector<std::string> lines = Lines(ReadFile(kCompileLog));
    ASSERT_EQ(lines.size(), lines_before + kRequests) << server << "\n" << ReadFile(kCompileLog);
    std::map<std::string, int> outcomes;
    for (size_t i = lines_before; i < lines.size(); ++i) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(lines[i], match, kLogLine)) << server << ": a torn or mixed line\n"
                                                               << lines[i];
      if (match.size() > 1) ++outcomes[match[1]];
    }
    EXPECT_EQ(outcomes["not_allowed"], kRequests / 4) << server;
    EXPECT_EQ(outcomes["outside_sources"], kRequests / 4) << server;
    // The compiles share one project and one slot, and none waits: those that find either taken are busy.
    const int busy = outcomes["busy"] + outcomes["project_busy"];
    EXPECT_EQ(outcomes["ran"] + busy, kRequests / 2) << server;
    EXPECT_GE(outcomes["ran"], 1) << server;
    EXPECT_GE(busy, 1) << server;
  }
}

}  // namespace
