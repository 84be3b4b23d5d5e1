// The whole system as its users run it: kiln (the Linux build and kiln.exe
// under wine) and curl posting to kilnserv behind a real web server (Apache,
// lighttpd, nginx) on 127.0.0.1, which runs the real Free Pascal compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "tests/support/clients.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

using TSetup = std::tuple<std::string, TClientKind>;

class EndToEndTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    if (ClientBinary(client()).empty()) GTEST_SKIP() << "KILN_EXE is not set";
    site_ = std::make_unique<TPrivateSite>(std::get<0>(GetParam()));
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    examples_ = site_->AddExamples("examples");
  }
  void TearDown() override { site_.reset(); }
  TClientKind client() const { return std::get<1>(GetParam()); }

  // kiln compiles `source` (relative to the examples) with its executable
  // written beside it.
  TProcessResult Compile(const std::string& source) {
    const std::string path = examples_ + "/" + source;
    const std::string dir = path.substr(0, path.rfind('/'));
    return RunClient(client(), ClientBinary(client()),
                     {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", path, "-FE" + dir}, 120);
  }
  std::string RunProgram(const std::string& program) {
    TProcessPlan plan;
    plan.Argv = {examples_ + "/" + program};
    return RunProcess(plan).Out;
  }
  std::unique_ptr<TPrivateSite> site_;
  std::string examples_;
};

TEST_P(EndToEndTest, CompilesTheSampleThatBuilds) {
  const TProcessResult result = Compile("hello/hello.pas");
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 0) << out;
  EXPECT_NE(out.find("Response code: 200\nResponse message: 200 OK\nFree Pascal Compiler"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Linking " + examples_ + "/hello/hello\n"), std::string::npos) << out;
  EXPECT_EQ(RunProgram("hello/hello"), "Hello from a program compiled by kilnserv\n");
}

TEST_P(EndToEndTest, CompilesWithoutAnOutputFolderBesideTheSource) {
  // fpc writes its linker script into its working directory: that must not
  // stop the link, nor leave anything in the project.
  const std::string folder = examples_ + "/hello";
  std::vector<std::string> expected = FolderEntries(folder);
  expected.insert(expected.end(), {"hello", "hello.o"});
  std::sort(expected.begin(), expected.end());
  const TProcessResult result =
      RunClient(client(), ClientBinary(client()),
                {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", folder + "/hello.pas"}, 120);
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 0) << out;
  EXPECT_NE(out.find("Linking " + folder + "/hello\n"), std::string::npos) << out;
  EXPECT_EQ(FolderEntries(folder), expected);
  EXPECT_EQ(RunProgram("hello/hello"), "Hello from a program compiled by kilnserv\n");
}

TEST_P(EndToEndTest, RelaysTheCompilersErrorAndStatus) {
  const TProcessResult result = Compile("broken/broken.pas");
  const std::string out = LinuxLines(result.Out);
  EXPECT_EQ(result.ExitStatus, 1) << out;
  EXPECT_NE(out.find("broken.pas(5,12) Error: Incompatible types"), std::string::npos) << out;
}

TEST_P(EndToEndTest, CompilesAProgramWithAUnitOfItsOwn) {
  const TProcessResult result = Compile("unit/greet.pas");
  EXPECT_EQ(result.ExitStatus, 0) << result.Out;
  EXPECT_EQ(RunProgram("unit/greet"), "Hello, kiln, from a unit of its own\n");
}

TEST_P(EndToEndTest, ConfigFileBesideTheExecutable) {
  const std::string dir = MakeTempDir();
  const std::string binary = CopyClientTo(client(), dir);
  WriteFile(dir + "/kiln.cfg", site_->domain() + "\r\n/cgi-bin/kiln/kilnserv\r\n");
  const std::string source = examples_ + "/hello/hello.pas";
  const TProcessResult result = RunClient(client(), binary, {source, "-FE" + examples_ + "/hello"}, 120);
  RemoveTree(dir);
  EXPECT_EQ(result.ExitStatus, 0) << result.Out;
  EXPECT_NE(LinuxLines(result.Out).find("Using config file kiln.cfg\nDomain: " + site_->domain()),
            std::string::npos);
  EXPECT_EQ(RunProgram("hello/hello"), "Hello from a program compiled by kilnserv\n");
}

INSTANTIATE_TEST_SUITE_P(Sites, EndToEndTest,
                         ::testing::Combine(::testing::Values("apache", "lighttpd", "nginx"), kBothClients),
                         TParamName());

// Apache without its CGI module (mod_cgi for prefork, mod_cgid for event)
// sends kilnserv's file instead of running it: kiln says so and shows none of it.
class CgiOffTest : public ::testing::TestWithParam<TSetup> {};

TEST_P(CgiOffTest, KilnSaysTheServerSentAFileNotAPage) {
  const TClientKind client = std::get<1>(GetParam());
  if (ClientBinary(client).empty()) GTEST_SKIP() << "KILN_EXE is not set";
  std::vector<std::string> settings = {"KILN_SITE_CGI=off"};
  if (std::get<0>(GetParam()) == "event") settings.push_back("KILN_SITE_MPM=event");
  const TPrivateSite site("apache", "", settings);
  ASSERT_TRUE(site.ok()) << site.start_log();
  const std::string examples = site.AddExamples("examples");
  const TProcessResult result =
      RunClient(client, ClientBinary(client),
                {"==" + site.domain(), "==/cgi-bin/kiln/kilnserv", examples + "/hello/hello.pas"}, 120);
  const std::string out = LinuxLines(result.Out);
  EXPECT_TRUE(out.ends_with(
      "Compiler program: fpc\nResponse code: 200\nResponse message: 200 OK\n"
      "The server sent a file, not a compile page: is CGI enabled for /cgi-bin/kiln/kilnserv?\n"))
      << out.substr(0, 600);
  EXPECT_EQ(out.find("ELF"), std::string::npos);
  EXPECT_EQ(result.ExitStatus, 4);
  struct stat info;
  EXPECT_NE(stat((examples + "/hello/hello.o").c_str(), &info), 0) << "a compiler ran";
}

INSTANTIATE_TEST_SUITE_P(Sites, CgiOffTest,
                         ::testing::Combine(::testing::Values("prefork", "event"), kBothClients),
                         TParamName());

// Requests that kiln does not send, made with curl against the same sites.
class CurlTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    site_ = std::make_unique<TPrivateSite>(GetParam());
    ASSERT_TRUE(site_->ok()) << site_->start_log();
    examples_ = site_->AddExamples("examples");
  }
  // The response head and body that curl received for the form `fields`.
  TProcessResult Post(const std::vector<std::string>& fields, bool multipart) {
    TProcessPlan plan;
    plan.Argv = {"/usr/bin/curl", "-s", "-D", "/dev/stderr", site_->url()};
    for (const std::string& field : fields) {
      plan.Argv.push_back(multipart ? "-F" : "--data-urlencode");
      plan.Argv.push_back(field);
    }
    plan.TimeoutSeconds = 120;
    return RunProcess(plan);
  }
  std::unique_ptr<TPrivateSite> site_;
  std::string examples_;
};

TEST_P(CurlTest, UrlEncodedAndMultipartFormsGetTheSamePageAsKiln) {
  const std::vector<std::string> fields = {"param0=" + examples_ + "/broken/broken.pas", "compilepath=fpc",
                                           "cmd=compile"};
  const TProcessResult encoded = Post(fields, false);
  const TProcessResult multipart = Post(fields, true);
  EXPECT_NE(encoded.Out.find("broken.pas(5,12) Error: Incompatible types"), std::string::npos) << encoded.Out;
  EXPECT_EQ(multipart.Out, encoded.Out);
  EXPECT_NE(encoded.Err.find("X-Compile-Status: 1\r\n"), std::string::npos) << encoded.Err;
  const TProcessResult kiln =
      RunClient(TClientKind::Linux, ClientBinary(TClientKind::Linux),
                {"==" + site_->domain(), "==/cgi-bin/kiln/kilnserv", examples_ + "/broken/broken.pas"}, 120);
  const std::string report = "Response message: 200 OK\n";
  ASSERT_NE(kiln.Out.find(report), std::string::npos) << kiln.Out;
  EXPECT_EQ(kiln.Out.substr(kiln.Out.find(report) + report.size()), LinuxLines(encoded.Out));
}

TEST_P(CurlTest, ShellAsCompilerIsRefusedAndNothingRuns) {
  const std::string marker = examples_ + "/ran";
  const TProcessResult result =
      Post({"param0=-c", "param1=touch " + marker, "compilepath=/bin/sh", "cmd=compile"}, false);
  EXPECT_EQ(result.Out, "\r\nError: Compiler not allowed: \r\n  /bin/sh\r\n\r\n");
  EXPECT_NE(result.Err.find("X-Compile-Status: 255\r\n"), std::string::npos) << result.Err;
  struct stat info;
  EXPECT_NE(stat(marker.c_str(), &info), 0);
}

INSTANTIATE_TEST_SUITE_P(Sites, CurlTest, ::testing::Values("apache", "lighttpd", "nginx"), TParamName());

// A body above the cap while the page is larger than a pipe: the web server
// is still writing the rest of the body when kilnserv writes its page.
class OverCapBodyTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    chmod(dir_.c_str(), 0755);  // the web server's user runs the compiler in it
    WriteFile(compiler_, "#!/bin/sh\nyes " + std::string(99, 'x') + " | head -n 3000\n", 0755);
    WriteFile(body_, "param0=x&compilepath=fpc&cmd=compile&pad=" + std::string(21 << 20, 'y'));
  }
  void TearDown() override { RemoveTree(dir_); }
  const std::string dir_ = MakeTempDir();
  const std::string compiler_ = dir_ + "/fake-fpc";
  const std::string body_ = dir_ + "/body";
};

TEST_P(OverCapBodyTest, PageArrivesWhileTheBodyIsStillComing) {
  // "apache-event" is Apache with its event MPM, which runs CGI programs through mod_cgid.
  const bool event_mpm = GetParam() == "apache-event";
  // The point here is the web server: the compiler runs without the sandbox, on a file it does not need.
  std::vector<std::string> settings = {"KILNSERV_SANDBOX=off"};
  if (event_mpm) settings.push_back("KILN_SITE_MPM=event");
  const TPrivateSite site(event_mpm ? "apache" : GetParam(), compiler_, settings);
  ASSERT_TRUE(site.ok()) << site.start_log();
  TProcessPlan plan;
  // A web server blocked on the body gives up after 60 s; curl gives up well before.
  plan.Argv = {"/usr/bin/curl", "-s",        "-D",      "/dev/stderr",
               "--max-time",    "30",        "-H",      "Content-Type: application/x-www-form-urlencoded",
               "--data-binary", "@" + body_, site.url()};
  const TProcessResult result = RunProcess(plan);
  EXPECT_EQ(result.ExitStatus, 0) << "curl ran out of time or the page was cut";
  std::string page;
  for (int i = 0; i < 3000; ++i) page += std::string(99, 'x') + "\r\n";
  EXPECT_EQ(result.Out.size(), page.size());
  EXPECT_TRUE(result.Out == page);
  EXPECT_NE(result.Err.find("X-Compile-Status: 0\r\n"), std::string::npos) << result.Err;
}

INSTANTIATE_TEST_SUITE_P(Sites, OverCapBodyTest, ::testing::Values("apache", "apache-event", "lighttpd"),
                         TParamName());

}  // namespace
