/*
 * Checks the textual path comparisons with a table of path and folder pairs, then the overlap of
 * folders in both orders.
 */
#include "server/compile/folder_path.h"

#include <gtest/gtest.h>

namespace {

TEST(FolderPathTest, APathLiesWithinAFolderOnlyAtAStepBoundary) {
  struct TCase {
    const char* Path;
    const char* Folder;
    bool Within;
    bool Inside;
  };
  // "/ab" starts with "/a", but its character at index 2 is 'b' and not '/', so it is outside.
  // "/a/" counts as inside "/a" because only the text is compared and the two differ.
  const TCase cases[] = {
      {"/a/b", "/a", true, true},
      {"/a", "/a", true, false},
      {"/ab", "/a", false, false},
      {"/a", "/a/b", false, false},
      {"/a/b/c", "/a", true, true},
      {"/a", "/", true, true},
      {"/", "/", true, false},
      {"/b", "/a", false, false},
      {"/a/", "/a", true, true},
      {"/a/b", "/a/", true, true},
      {"/a.b", "/a", false, false},
      {"/srv/www-data", "/srv/www", false, false},
      {"/srv/www/x", "/srv/www", true, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PathWithin(c.Path, c.Folder), c.Within) << c.Path << " in " << c.Folder;
    EXPECT_EQ(PathInside(c.Path, c.Folder), c.Inside) << c.Path << " in " << c.Folder;
    // The table gives one direction only, so the other comes from PathWithin with its arguments
    // swapped.
    EXPECT_EQ(PathsOverlap(c.Path, c.Folder), c.Within || PathWithin(c.Folder, c.Path)) << c.Path;
    EXPECT_EQ(PathsOverlap(c.Folder, c.Path), PathsOverlap(c.Path, c.Folder)) << c.Path;
  }
}

TEST(FolderPathTest, FoldersOverlapWhenEitherHoldsTheOther) {
  EXPECT_TRUE(PathsOverlap("/srv/www", "/srv/www/pascal"));
  EXPECT_TRUE(PathsOverlap("/srv/www/pascal", "/srv/www"));
  EXPECT_TRUE(PathsOverlap("/srv", "/srv"));
  EXPECT_TRUE(PathsOverlap("/", "/home/pascal"));
  // The shared prefix is 8 characters long and the next one is '2', so neither holds the other.
  EXPECT_FALSE(PathsOverlap("/srv/www", "/srv/www2"));
  EXPECT_FALSE(PathsOverlap("/home/pascal", "/srv/www"));
}

}  // namespace
