/*
 * Checks the order of the kiln.cfg candidates and the choice between the XDG folder and the home
 * folder.
 */
#include "client/cli/config_location.h"

#include <gtest/gtest.h>

namespace {

TEST(UserConfigFileTest, XdgFolderThenHome) {
  struct TCase {
    const char* Xdg;
    const char* Home;
    const char* File;
  };
  // The folder is joined as it stands, without tidying: "/" counts as absolute and gives a double
  // slash, "//kiln/kiln.cfg".
  const TCase cases[] = {
      {"/x/conf", "/home/me", "/x/conf/kiln/kiln.cfg"},
      {"/x/conf", "", "/x/conf/kiln/kiln.cfg"},
      {"", "/home/me", "/home/me/.config/kiln/kiln.cfg"},
      {"relative/conf", "/home/me", "/home/me/.config/kiln/kiln.cfg"},  // the XDG rule ignores it
      {"~/conf", "/home/me", "/home/me/.config/kiln/kiln.cfg"},
      {"relative", "", ""},
      {"", "", ""},
      {"/", "/home/me", "//kiln/kiln.cfg"},
  };
  for (const TCase& c : cases) EXPECT_EQ(UserConfigFile(c.Xdg, c.Home), c.File) << c.Xdg << " " << c.Home;
}

TEST(ConfigFilePathsTest, BesideTheExecutableFirst) {
  const TStrArray paths = ConfigFilePaths();
  // ASSERT rather than EXPECT: it ends the test here, before paths[0] would be read from an empty
  // list.
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0], ConfigBesideExecutable());
  EXPECT_TRUE(paths[0].ends_with("/kiln.cfg")) << paths[0];
}

}  // namespace
