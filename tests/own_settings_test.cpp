// Every kilnserv the tests start outside the package's own test reads the
// test's settings file and takes its compile slots in the test's folder,
// never the machine's /etc/kilnserv.conf nor /run/kilnserv (an installed
// package's): kilnserv as the fixture runs it names both in its check, and
// a private site's kilnserv, under each web server, is refused by a broken
// settings file of the site's and takes its slot in the site's folder.
#include <gtest/gtest.h>

#include "tests/support/clients.h"
#include "tests/support/kilnserv_fixture.h"
#include "tests/support/process.h"
#include "tests/support/site.h"

namespace {

using OwnSettingsTest = TKilnservFixture;

TEST_F(OwnSettingsTest, TheFixturesKilnservReadsTheTestsOwnSettings) {
  // The fixture's environment, as a shell would give it: the check then shows where each came from.
  TProcessPlan check = Request("");
  std::erase_if(check.Env, [](const std::string& entry) { return entry.starts_with("REQUEST_METHOD="); });
  check.Argv.push_back("--check");
  const TProcessResult result = RunProcess(check);
  for (const std::string& line : {"KILNSERV_CONFIG=" + dir_ + "/no-settings-file  (environment)\n",
                                  "KILNSERV_RUNTIME_DIR=" + root_ + "/run  (environment)\n"}) {
    EXPECT_NE(result.Out.find(line), std::string::npos) << line << result.Out;
  }
  EXPECT_EQ(result.Out.find("/etc/kilnserv.conf"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("/run/kilnserv"), std::string::npos) << result.Out;
}

class OwnSiteSettingsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OwnSiteSettingsTest, ASitesKilnservReadsTheSitesOwnSettings) {
  const TPrivateSite site(GetParam());
  ASSERT_TRUE(site.ok()) << site.start_log();
  const std::string project = site.AddExamples("examples") + "/hello";
  const std::string form =
      "param0=" + project + "/hello.pas&param1=-FE" + project + "&compilepath=fpc&cmd=compile";
  const auto post = [&site, &form] {
    return RunTool({"/usr/bin/curl", "-s", "--data-raw", form, site.url()}).Out;
  };
  const std::string settings = site.folder() + "/conf/kilnserv.conf";
  WriteFile(settings, "KILNSERV_JOBS=the-sites-own\n");
  const std::string refused = post();
  EXPECT_NE(
      refused.find("Error: Settings not valid, no compile runs:\r\n  " + settings + " line 1: KILNSERV_JOBS"),
      std::string::npos)
      << refused;
  WriteFile(settings, "");
  const std::string compiled = post();
  EXPECT_NE(compiled.find("Linking " + project + "/hello\r\n"), std::string::npos) << compiled;
  EXPECT_TRUE(Exists(site.folder() + "/run/kilnserv/slot-0")) << "no compile slot in the site's folder";
}

INSTANTIATE_TEST_SUITE_P(Sites, OwnSiteSettingsTest, ::testing::Values("apache", "lighttpd", "nginx"),
                         TParamName());

}  // namespace
