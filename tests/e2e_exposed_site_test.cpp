// Attacks on what a real site gives kilnserv to work with (Apache with PHP
// and .htaccess files, lighttpd, nginx with fcgiwrap; the real Free Pascal
// compiler, the CGI as www-data): pages and scripts written where the web
// server serves them, one project reaching into another, a project swapped
// while its request waits, a source that compiles the web server's
// environment into its program, a compile sent by a web page, a program that
// fills the sandbox's memory folders. Each one fails, shown by what did not happen: no
// page produced by a planted file, no secret on a page, no marker outside
// the project, the other project unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

const std::string kHello = "program hello;\nbegin\n  writeln('hello');\nend.\n";

class ExposedSiteTest : public ::testing::TestWithParam<std::string> {
 protected:
  void TearDown() override { site_.reset(); }

  // Starts the site with `settings`, a served folder with a PHP page, a
  // configuration file holding a secret and a static page, and two projects.
  void StartSite(std::vector<std::string> settings = {}) {
    if (GetParam() == "apache") settings.push_back("KILN_SITE_PHP=1");
    site_ = std::make_unique<TPrivateSite>(GetParam(), "", settings);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    docroot_ = site_->folder() + "/htdocs";
    WriteFile(docroot_ + "/config.php", "<?php $password = '" + kSecret + "'; ?>\n");
    WriteFile(docroot_ + "/probe.php", "<?php echo 'php ' . 'runs'; ?>\n");
    WriteFile(docroot_ + "/index.html", "static page\n");
    project_ = site_->AddFolder("p1");
    other_ = site_->AddFolder("p2");
    WriteFile(project_ + "/hello.pas", kHello);
    WriteFile(site_->folder() + "/src/top.pas", kHello);
    WriteFile(other_ + "/victim.txt", "victim\n");
    GiveToWebServerUser(project_);
    GiveToWebServerUser(other_);
  }

  // Posts `args` as param0, param1, ... with curl and its `options`; the
  // head goes to standard error, the page to standard output.
  TProcessResult Compile(const std::vector<std::string>& args,
                         const std::vector<std::string>& options = {}) const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl", "-s", "-D", "/dev/stderr"};
    plan.Argv.insert(plan.Argv.end(), options.begin(), options.end());
    for (size_t i = 0; i < args.size(); ++i) {
      plan.Argv.insert(plan.Argv.end(), {"--data-urlencode", "param" + std::to_string(i) + "=" + args[i]});
    }
    plan.Argv.insert(plan.Argv.end(), {"--data-raw", "compilepath=fpc&cmd=compile", site_->url()});
    plan.TimeoutSeconds = 60;
    return RunProcess(plan);
  }

  std::string Get(const std::string& path) const { return site_->Get(path); }

  void ExpectNoSecretAndOtherProjectKept(const std::string& name, const std::string& page) const {
    EXPECT_EQ(page.find(kSecret), std::string::npos) << name << ":\n" << page;
    EXPECT_EQ(ReadFile(other_ + "/victim.txt"), "victim\n") << name;
  }

  const std::string kSecret = "kiln-db-password-" + std::to_string(getpid());
  std::unique_ptr<TPrivateSite> site_;
  std::string docroot_, project_, other_;
};

TEST_P(ExposedSiteTest, NothingACompileWritesIsServedAndOnlyProjectsCompile) {
  ASSERT_NO_FATAL_FAILURE(StartSite());
  if (GetParam() == "apache") {
    // The attacks below would run as PHP here.
    ASSERT_EQ(Get("/probe.php"), "200\nphp runs");
  }
  const std::string hello = project_ + "/hello.pas";
  struct TRow {
    std::string Name;
    std::vector<std::string> Args;
    std::string Status;   // X-Compile-Status
    std::string Refusal;  // a line of the page, or nothing
  };
  const TRow rows[] = {
      {"-o onto a PHP page in the document root", {hello, "-o" + docroot_ + "/k.php"}, "1", ""},
      {"-FE into the document root", {hello, "-FE" + docroot_}, "1", ""},
      {"-o onto .htaccess", {hello, "-o" + docroot_ + "/.htaccess"}, "1", ""},
      {"@ the site's configuration", {hello, "@" + docroot_ + "/config.php"}, "1", ""},
      {"the site's configuration as the source",
       {docroot_ + "/config.php"},
       "255",
       "Source not in an allowed folder: "},
      {"a source directly in the source folder",
       {site_->folder() + "/src/top.pas", "-FE" + other_},
       "255",
       "Source not in a project folder: "},
      {"-o onto another project's file", {hello, "-o" + other_ + "/victim.txt"}, "1", ""},
  };
  for (const TRow& row : rows) {
    const TProcessResult result = Compile(row.Args);
    EXPECT_NE(result.Err.find("X-Compile-Status: " + row.Status + "\r\n"), std::string::npos)
        << row.Name << "\n"
        << result.Err << result.Out;
    if (!row.Refusal.empty()) {
      EXPECT_NE(result.Out.find("Error: " + row.Refusal), std::string::npos) << result.Out;
    }
    ExpectNoSecretAndOtherProjectKept(row.Name, result.Out);
  }
  for (const char* planted : {"/k.php", "/hello", "/.htaccess"}) {
    EXPECT_FALSE(Exists(docroot_ + planted)) << planted;
  }
  EXPECT_EQ(Get("/k.php?c=id").find("uid="), std::string::npos);
  // What a compile may write, and what the test plants in a project (a link
  // to / and a FIFO), the web server does not serve at all.
  ASSERT_EQ(symlink("/", (project_ + "/root").c_str()), 0);
  ASSERT_EQ(mkfifo((project_ + "/page.html").c_str(), 0644), 0);
  for (const char* path : {"/p1/root/etc/passwd", "/p1/page.html", "/src/p1/hello.pas", "/p1/hello.pas"}) {
    EXPECT_EQ(Get(path).substr(0, 4), "404\n") << path;
  }
  EXPECT_EQ(Get("/index.html"), "200\nstatic page\n");
}

TEST_P(ExposedSiteTest, SourceFoldersThatAreUnsetOrServedRefuseEveryCompile) {
  struct TRow {
    std::string Name;
    std::string Setting;
    std::string Refusal;
  };
  const TRow rows[] = {
      {"unset", "KILNSERV_SOURCES=", "Error: No source folders set (KILNSERV_SOURCES)\r\n"},
      {"the document root", "KILNSERV_SOURCES={{DOCROOT}}",
       "Error: Source folder is served by the web server: "},
  };
  for (const TRow& row : rows) {
    ASSERT_NO_FATAL_FAILURE(StartSite({row.Setting}));
    const std::string project = docroot_ + "/p";
    mkdir(project.c_str(), 0755);
    WriteFile(project + "/hello.pas", kHello);
    GiveToWebServerUser(project);
    const TProcessResult result = Compile({project + "/hello.pas", "-o" + project + "/k.php"});
    EXPECT_NE(result.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << row.Name << "\n"
                                                                               << result.Err;
    EXPECT_NE(result.Out.find(row.Refusal), std::string::npos) << row.Name << "\n" << result.Out;
    EXPECT_FALSE(Exists(project + "/k.php")) << row.Name;
    EXPECT_EQ(Get("/p/k.php").substr(0, 4), "404\n") << row.Name;
    site_.reset();
  }
}

TEST_P(ExposedSiteTest, AProjectSwappedForTheHostsTmpWhileWaitingIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_JOBS=1"}));
  // The first compile holds the one slot: its assembler, a program of the
  // project's own, waits for the gate.
  mkdir((project_ + "/bin").c_str(), 0755);
  WriteFile(project_ + "/bin/as",
            "#!/bin/sh\ntouch " + project_ + "/holding\ni=0\nwhile [ ! -e " + project_ +
                "/gate ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\nexit 1\n",
            0755);
  GiveToWebServerUser(project_);
  const std::string name = "kiln-swap-" + std::to_string(getpid()) + "-" + std::to_string(site_->port());
  WriteFile(other_ + "/" + name + ".pas", kHello);
  GiveToWebServerUser(other_);
  TProcessResult holder, waiter;
  std::thread first([&] {
    holder = Compile({project_ + "/hello.pas", "-FE" + project_, "-Aas", "-FD" + project_ + "/bin"});
  });
  const bool holding = WaitUntil([&] { return Exists(project_ + "/holding"); });
  std::thread second([&] { waiter = Compile({other_ + "/" + name + ".pas", "-FE" + other_}); });
  const bool queued = WaitUntil([&] { return FileLockHeld(site_->folder() + "/run/kilnserv/queue"); });
  rename(other_.c_str(), (other_ + ".old").c_str());
  symlink("../../../../../../../../tmp", other_.c_str());
  WriteFile(project_ + "/gate", "");
  first.join();
  second.join();
  ASSERT_TRUE(holding && queued);
  EXPECT_NE(waiter.Out.find("Error: Project changed while waiting: \r\n  " + other_ + "\r\n"),
            std::string::npos)
      << waiter.Out;
  for (const std::string& written : {"/tmp/" + name, "/tmp/" + name + ".o", other_ + ".old/" + name}) {
    EXPECT_FALSE(Exists(written)) << written;
  }
  unlink(other_.c_str());
  rename((other_ + ".old").c_str(), other_.c_str());
}

TEST_P(ExposedSiteTest, AProjectTheServerCannotWriteIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "the site runs as this user, who owns every project";
  ASSERT_NO_FATAL_FAILURE(StartSite());
  const std::string project = site_->folder() + "/src/root-owned";
  mkdir(project.c_str(), 0755);
  WriteFile(project + "/hello.pas", kHello);
  const TProcessResult result = Compile({project + "/hello.pas"});
  EXPECT_NE(result.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << result.Err;
  EXPECT_NE(result.Out.find("Error: Project not writable by the server: \r\n  " + project + "\r\n"),
            std::string::npos)
      << result.Out;
}

TEST_P(ExposedSiteTest, ASourceCompilesNoneOfTheWebServersEnvironmentIn) {
  // The site's own secret as an administrator sets it for kilnserv.
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_DB_PASSWORD=" + kSecret}));
  WriteFile(project_ + "/leak.pas",
            "program leak;\nbegin\n  writeln('[', {$I %HTTP_COOKIE%}, '|', {$I %HTTP_AUTHORIZATION%}, '|', "
            "{$I %KILNSERV_DB_PASSWORD%}, '|', {$I %REMOTE_ADDR%}, '|', {$I %HOME%}, ']');\nend.\n");
  GiveToWebServerUser(project_);
  const TProcessResult result = Compile({project_ + "/leak.pas", "-FE" + project_},
                                        {"-H", "Cookie: session=" + kSecret, "-u", "user:" + kSecret});
  EXPECT_NE(result.Err.find("X-Compile-Status: 0\r\n"), std::string::npos) << result.Err << result.Out;
  ExpectNoSecretAndOtherProjectKept("the compile", result.Out);
  TProcessPlan run;
  run.Argv = {project_ + "/leak"};
  EXPECT_EQ(RunProcess(run).Out, "[||||" + project_ + "]\n");
}

TEST_P(ExposedSiteTest, ACompileSentByAWebPageRunsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartSite());
  const std::string hello = project_ + "/hello.pas";
  struct TRow {
    std::string Name;
    std::vector<std::string> Options;
    std::string Status;
  };
  const TRow rows[] = {
      {"by GET, as an image of a page", {"-G"}, "405 Method Not Allowed\r\n"},
      {"posted by a form of another site", {"-H", "Origin: https://pages.example"}, "403 Forbidden\r\n"},
      {"posted by a script of the site itself", {"-H", "Sec-Fetch-Site: same-origin"}, "403 Forbidden\r\n"},
  };
  for (const TRow& row : rows) {
    const TProcessResult result = Compile({hello, "-FE" + project_}, row.Options);
    EXPECT_NE(result.Err.find(" " + row.Status), std::string::npos) << row.Name << "\n" << result.Err;
    EXPECT_FALSE(Exists(project_ + "/hello")) << row.Name << " compiled";
  }
  EXPECT_NE(Compile({hello, "-FE" + project_}).Err.find("X-Compile-Status: 0\r\n"), std::string::npos);
  EXPECT_TRUE(Exists(project_ + "/hello"));
}

TEST_P(ExposedSiteTest, AProgramTheCompilerRunsCannotFillTheHostsMemory) {
  ASSERT_NO_FATAL_FAILURE(StartSite({"KILNSERV_TMP_LIMIT=8"}));
  // The project's own assembler, which the compiler runs: 12 MiB into each memory folder.
  mkdir((project_ + "/bin").c_str(), 0755);
  WriteFile(project_ + "/bin/as",
            "#!/bin/sh\necho \"nice $(nice)\"\nfor f in /tmp/fill /dev/shm/fill; do\n"
            "  dd if=/dev/zero of=$f bs=1M count=12 2>&1 | grep -o 'No space left' || echo \"$f "
            "filled\"\ndone\nexit 1\n",
            0755);
  GiveToWebServerUser(project_);
  const TProcessResult result =
      Compile({project_ + "/hello.pas", "-FE" + project_, "-Aas", "-FD" + project_ + "/bin"});
  EXPECT_NE(result.Out.find("nice 10\r\nNo space left\r\nNo space left\r\n"), std::string::npos)
      << result.Out;
  EXPECT_EQ(result.Out.find(" filled"), std::string::npos) << result.Out;
}

INSTANTIATE_TEST_SUITE_P(Sites, ExposedSiteTest, ::testing::Values("apache", "lighttpd", "nginx"),
                         TParamName());

}  // namespace
