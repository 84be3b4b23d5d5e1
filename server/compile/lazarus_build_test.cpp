/*
 * Pins down how the builder is recognised and what its arguments and environment turn into. The
 * first test works on real files, because the answer depends on where links lead; the other two
 * compare whole vectors, so that order counts too.
 */
#include "server/compile/lazarus_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

TEST(IsLazarusBuilderTest, TheRealPathsBaseNameDecides) {
  char pattern[] = "/tmp/kiln_lazbuild_XXXXXX";
  const std::string base = mkdtemp(pattern);
  std::filesystem::create_directories(base + "/lazarus/2.2");
  const std::string builder = base + "/lazarus/2.2/lazbuild";
  // A copy of another program will do as the builder, since only its resolved path is looked at
  // and nothing runs it.
  ASSERT_TRUE(std::filesystem::copy_file("/bin/true", builder));
  struct TCase {
    std::string Name, Target;  // a link to `target`, or `target` itself for no name
    bool Builder;
  };
  const TCase cases[] = {
      {"", builder, true},
      {"fpc", builder, true},            // a link of another name to lazbuild
      {"lazbuild", "/bin/true", false},  // a link named lazbuild to another program
      {"lazbuild.sh", builder, true},
      {"", base + "/lazarus/2.2/lazbuildx", false},  // not there
      {"", base + "/lazarus/2.2", false},
  };
  for (const TCase& c : cases) {
    std::string path = c.Target;
    if (!c.Name.empty()) {
      path = base + "/" + c.Name;
      ASSERT_EQ(symlink(c.Target.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(IsLazarusBuilder(path), c.Builder) << path;
  }
  std::filesystem::remove_all(base);
}

TEST(LazarusBuildArgsTest, OptionsFollowTheProjectFile) {
  const TStrArray options = {"--lazarusdir=/usr/lib/lazarus/default", "--compiler=/usr/bin/fpc",
                             "--pcp=/tmp/lazarus"};
  TStrArray expected = {"/srv/p/a.lpi"};
  expected.insert(expected.end(), options.begin(), options.end());
  EXPECT_EQ(LazarusBuildArgs({"/srv/p/a.lpi"}), expected);
  // The caller's further arguments come behind the added options: here at positions 4 and 5, with
  // the project file at 0.
  expected.insert(expected.end(), {"-B", "--ws=nogui"});
  EXPECT_EQ(LazarusBuildArgs({"/srv/p/a.lpi", "-B", "--ws=nogui"}), expected);
  EXPECT_EQ(LazarusBuildArgs({}), TStrArray());
}

TEST(LazarusBuildEnvironmentTest, HomeAndCacheInTheSandboxTmp) {
  // HOME moves from second place to fourth, since old entries are dropped and the new ones
  // appended; HOMEX stays, as a name must be followed by '=' to match.
  EXPECT_EQ(
      LazarusBuildEnvironment(
          {"PATH=/usr/bin", "HOME=/srv/p", "INSTANTFPCCACHE=/srv/p/c", "HOMEX=1", "LANG=C"}),
      TStrArray({"PATH=/usr/bin", "HOMEX=1", "LANG=C", "HOME=/tmp", "INSTANTFPCCACHE=/tmp/instantfpc"}));
  EXPECT_EQ(LazarusBuildEnvironment({}), TStrArray({"HOME=/tmp", "INSTANTFPCCACHE=/tmp/instantfpc"}));
}

}  // namespace
