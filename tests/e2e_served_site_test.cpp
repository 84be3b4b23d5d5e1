// What a real web server serves, run by the tree's package configurations
// (lighttpd's 50-kiln.conf, nginx's snippet with fcgiwrap) and by Apache: a
// source folder inside the folder the server serves is refused, so that no
// page a compile writes there is served; fcgiwrap, with the deploy guide's
// children, serves a second compile while a first one is held; a FIFO, a
// folder or a device named as the file to compile is refused at once,
// without a reader ever opening the FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

class ServedSiteTest : public ::testing::Test {
 protected:
  void TearDown() override { site_.reset(); }

  // Starts `server` (lighttpd and nginx by the tree's package configuration)
  // with the source folder from the site's settings file.
  void StartSite(const std::string& server, const std::string& compiler = "") {
    std::vector<std::string> settings = {"KILNSERV_SOURCES="};  // empty: the settings file's counts
    if (server != "apache") settings.push_back("KILN_SITE_PACKAGE_CONF=1");
    site_ = std::make_unique<TPrivateSite>(server, compiler, settings);
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    docroot_ = site_->folder() + "/htdocs";
  }
  void SetSources(const std::string& folder) const {
    WriteFile(site_->folder() + "/conf/kilnserv.conf", "KILNSERV_SOURCES=" + folder + "\n");
  }

  // Posts `args` as param0, param1, ... with curl; the head goes to
  // standard error, the page to standard output.
  TProcessResult Compile(const std::vector<std::string>& args, int seconds = 60) const {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl", "-s", "-D", "/dev/stderr", "--max-time", std::to_string(seconds)};
    for (size_t i = 0; i < args.size(); ++i) {
      plan.Argv.insert(plan.Argv.end(), {"--data-urlencode", "param" + std::to_string(i) + "=" + args[i]});
    }
    plan.Argv.insert(plan.Argv.end(), {"--data-raw", "compilepath=fpc&cmd=compile", site_->url()});
    plan.TimeoutSeconds = seconds + 10;
    return RunProcess(plan);
  }

  std::string Get(const std::string& path) const { return site_->Get(path); }

  std::unique_ptr<TPrivateSite> site_;
  std::string docroot_;
};

class ServedSourceFolderTest : public ServedSiteTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServedSourceFolderTest, ASourceFolderInTheServedRootIsRefusedAndWritesNoPage) {
  ASSERT_NO_FATAL_FAILURE(StartSite(GetParam()));
  const std::string sources = docroot_ + "/rt-kiln";
  const std::string project = sources + "/p";
  mkdir(sources.c_str(), 0755);
  mkdir(project.c_str(), 0755);
  WriteFile(project + "/bad.pas", "program bad;\nbegin\n  <script>alert(document.cookie)</script>\nend.\n");
  WriteFile(project + "/probe.html", "served\n");
  GiveToWebServerUser(project);
  SetSources(sources);
  ASSERT_EQ(Get("/rt-kiln/p/probe.html"), "200\nserved\n");  // the server serves the folder
  // fpc writes its messages, the script among them, into the file -Fe names.
  const TProcessResult result = Compile({project + "/bad.pas", "-Fe" + project + "/page.html"});
  EXPECT_NE(result.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << result.Err << result.Out;
  EXPECT_NE(result.Out.find("Error: Source folder is served by the web server: \r\n  " + sources + "\r\n"),
            std::string::npos)
      << result.Out;
  EXPECT_FALSE(Exists(project + "/page.html"));
  EXPECT_EQ(Get("/rt-kiln/p/page.html").substr(0, 4), "404\n");
}

INSTANTIATE_TEST_SUITE_P(Sites, ServedSourceFolderTest, ::testing::Values("apache", "lighttpd", "nginx"),
                         TParamName());

// A stand-in compiler: with "hold" as its second argument it says it has
// started and waits (a minute at most) for a gate beside the file to compile.
const std::string kHeldCompiler =
    "#!/bin/sh\n"
    "folder=$(dirname \"$1\")\n"
    "if [ \"$2\" = hold ]; then\n"
    "  : >\"$folder/started\"\n"
    "  i=0\n"
    "  while [ ! -e \"$folder/gate\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
    "fi\n"
    "echo \"compiled $1\"\n";

TEST_F(ServedSiteTest, FcgiwrapServesASecondCompileWhileTheFirstIsHeld) {
  const std::string bin = MakeTempDir();
  chmod(bin.c_str(), 0755);
  WriteFile(bin + "/held-fpc", kHeldCompiler, 0755);
  ASSERT_NO_FATAL_FAILURE(StartSite("nginx", bin + "/held-fpc"));
  SetSources(site_->folder() + "/src");
  const std::string first = site_->AddFolder("first");
  const std::string second = site_->AddFolder("second");
  WriteFile(first + "/a.pas", "");
  WriteFile(second + "/b.pas", "");
  std::atomic<bool> first_done{false};
  TProcessResult first_result;
  std::thread held([&] {
    first_result = Compile({first + "/a.pas", "hold"}, 90);
    first_done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return Exists(first + "/started"); }, 30));
  // With one fcgiwrap child this one would wait for the gate, past its own limit.
  const TProcessResult result = Compile({second + "/b.pas"}, 30);
  EXPECT_NE(result.Out.find("compiled " + second + "/b.pas\r\n"), std::string::npos) << result.Out;
  EXPECT_FALSE(first_done);  // the first one was still held when the second's page came
  WriteFile(first + "/gate", "");
  held.join();
  EXPECT_NE(first_result.Out.find("compiled " + first + "/a.pas\r\n"), std::string::npos) << first_result.Out;
  RemoveTree(bin);
}

TEST_F(ServedSiteTest, AFileToCompileThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartSite("nginx"));
  SetSources(site_->folder() + "/src");
  const std::string project = site_->AddFolder("p");
  ASSERT_EQ(mkfifo((project + "/fifo.pas").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((project + "/folder.pas").c_str(), 0755), 0);
  std::vector<std::string> names = {"fifo.pas", "folder.pas"};
  if (geteuid() == 0 && mknod((project + "/null.pas").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    names.push_back("null.pas");
  }
  GiveToWebServerUser(project);
  for (const std::string& name : names) {
    // The compile's time limit is 300 s: a compiler that opened the FIFO would outlast this.
    const TProcessResult result = Compile({project + "/" + name, "-FE" + project}, 30);
    EXPECT_FALSE(result.TimedOut) << name;
    EXPECT_NE(result.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << name << "\n" << result.Err;
    EXPECT_NE(result.Out.find("Error: Source not a regular file: \r\n  " + project + "/" + name + "\r\n"),
              std::string::npos)
        << name << "\n"
        << result.Out;
  }
  // The FIFO is the test's gate, and nobody waits at it: no reader has it open.
  const int writer = open((project + "/fifo.pas").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) close(writer);
}

}  // namespace
