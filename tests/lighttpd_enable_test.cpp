// The package's lighttpd configuration enabled as the deploy guide says,
// with Debian's own `lighty-enable-mod kiln`: the tool reads the modules it
// depends on from its first line and enables them too, and lighttpd then
// loads the result. The tool knows only /etc/lighttpd, so each run has a
// private copy of it mounted in its place, in a mount namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace {

const std::string kPackageConf = std::string(KILN_SOURCE_DIR) + "/packaging/lighttpd/50-kiln.conf";
const std::string kEnableTool = "/usr/sbin/lighty-enable-mod";
const char* const kConfsTheToolEnables[] = {"50-kiln.conf", "10-cgi.conf", "05-setenv.conf"};

// In the copy of /etc/lighttpd in `$0`, mounted in its place: the guide's command, then
// lighttpd's own test of the configuration, then the configuration as lighttpd reads it.
const std::string kEnableAndLoad =
    "mount --bind \"$0\" /etc/lighttpd && lighty-enable-mod kiln && "
    "lighttpd -tt -f /etc/lighttpd/lighttpd.conf && lighttpd -p -f /etc/lighttpd/lighttpd.conf";

TEST(LighttpdEnableTest, TheGuidesCommandEnablesThePackagesConfAndWhatItNeeds) {
  if (geteuid() != 0) GTEST_SKIP() << "a private /etc/lighttpd needs a mount namespace: run as root";
  if (access(kEnableTool.c_str(), X_OK) != 0) GTEST_SKIP() << "lighttpd is not installed";
  struct TCase {
    std::string Name;
    std::vector<std::string> EnabledBefore;  // of the modules the configuration depends on
    std::string ToolSays;
  };
  const TCase cases[] = {
      {"neither module enabled", {}, "Met dependency: cgi\nMet dependency: setenv\nEnabling kiln: ok\n"},
      {"both enabled already", {"10-cgi.conf", "05-setenv.conf"}, "Enabling kiln: ok\n"},
  };
  for (const TCase& c : cases) {
    const std::string dir = MakeTempDir();
    const std::string copy = dir + "/lighttpd";
    {
      const TOwnedFd unchanging = HoldMachineConfiguration(false);
      ASSERT_TRUE(unchanging.valid()) << "the package's test held /etc/lighttpd too long";
      ASSERT_EQ(RunTool({"/bin/cp", "-a", "/etc/lighttpd", copy}).ExitStatus, 0);
    }
    WriteFile(copy + "/conf-available/50-kiln.conf", ReadFile(kPackageConf));
    // The machine's own /etc/lighttpd may have them enabled already.
    for (const char* conf : kConfsTheToolEnables) unlink((copy + "/conf-enabled/" + conf).c_str());
    for (const std::string& conf : c.EnabledBefore) {
      symlink(("../conf-available/" + conf).c_str(), (copy + "/conf-enabled/" + conf).c_str());
    }
    const TProcessResult run = RunTool(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", kEnableAndLoad, copy});
    EXPECT_EQ(run.ExitStatus, 0) << c.Name << "\n" << run.Out << run.Err;
    EXPECT_TRUE(run.Out.starts_with(c.ToolSays)) << c.Name << "\n" << run.Out;
    for (const char* conf : kConfsTheToolEnables) {
      EXPECT_EQ(ReadFile(copy + "/conf-enabled/" + conf), ReadFile(copy + "/conf-available/" + conf))
          << c.Name << ": " << conf << " not enabled";
    }
    for (const char* loaded :
         {"\"mod_cgi\"", "\"mod_setenv\"", "$HTTP[\"url\"] == \"/cgi-bin/kiln/kilnserv\"",
          "\"/cgi-bin/kiln/kilnserv\" => \"/usr/lib/kilnserv/kilnserv\""}) {
      EXPECT_NE(run.Out.find(loaded), std::string::npos) << c.Name << ": lighttpd read no " << loaded;
    }
    RemoveTree(dir);
  }
}

}  // namespace
