/*
 * Runs OpenTextFile against real files in a temporary directory that is set up before each test
 * and removed after it. The cases cover the mode letters, names that must be refused, the cut at
 * 255 bytes, and what the holder keeps when an open fails.
 */
#include "common/text/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/process.h"

namespace {

using namespace std::string_literals;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    path_ = dir_ + "/f.txt";
  }
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_, path_;
};

TEST_F(TextFileTest, EachModeOnAnExistingAndAMissingFile) {
  struct Case {
    char mode;
    bool existing, opens;
    std::string after;  // the file's content once "new" has been written, "-" when it is absent
  };
  const Case cases[] = {
      {'r', true, true, "old"},    {'R', true, true, "old"},    {'r', false, false, "-"},
      {'w', true, true, "new"},    {'W', true, true, "new"},    {'w', false, true, "new"},
      {'a', true, true, "oldnew"}, {'A', true, true, "oldnew"}, {'a', false, false, "-"},
      {'x', true, false, "old"},   {'x', false, false, "-"},    {'\0', true, false, "old"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left behind; when there is no file the call merely fails, so
    // its result is ignored.
    std::remove(path_.c_str());
    if (c.existing) WriteFile(path_, "old");
    {
      // The holder lives in an inner block so that closing it flushes "new" to the file before the
      // content is read back below.
      TTextFile file;
      EXPECT_EQ(OpenTextFile(file, path_, c.mode), c.opens) << c.mode << c.existing;
      EXPECT_EQ(file.Handle != nullptr, c.opens);
      if (c.opens) std::fputs("new", file.Handle);  // a file opened for reading takes no bytes
    }
    EXPECT_EQ(Exists(path_) ? ReadFile(path_) : "-", c.after) << c.mode << c.existing;
  }
}

TEST_F(TextFileTest, ReadsWhatIsThere) {
  WriteFile(path_, "line\r\n");
  TTextFile file;
  ASSERT_TRUE(OpenTextFile(file, path_, 'r'));
  // Zeroed and longer than the 6 bytes expected, so the bytes read end as a C string.
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.Handle), 6u);
  EXPECT_EQ(std::string(buffer), "line\r\n");
}

TEST_F(TextFileTest, NamesThatOpenNothing) {
  // The s suffix keeps the zero byte inside the name; dir_ itself is there because a directory
  // must be refused even though it exists.
  for (const std::string& name : {""s, dir_, dir_ + "/f.txt\0x"s, dir_ + "/missing/f.txt"}) {
    TTextFile file;
    EXPECT_FALSE(OpenTextFile(file, name, 'r')) << name;
    EXPECT_EQ(file.Handle, nullptr);
  }
}

TEST_F(TextFileTest, NameIsCutTo255Bytes) {
  // Directory, slash and filler add up to exactly 255 bytes: a dir_ of 20 bytes gets 234 times
  // 'n'. The name opened below is longer, and finds this file only if the excess is cut.
  const std::string long_path = dir_ + "/" + std::string(255 - dir_.size() - 1, 'n');
  ASSERT_EQ(long_path.size(), 255u);
  WriteFile(long_path, "x");
  TTextFile file;
  EXPECT_TRUE(OpenTextFile(file, long_path + "beyond", 'r'));
}

TEST_F(TextFileTest, AFailedOpenKeepsTheFileHeldAndASuccessReplacesIt) {
  WriteFile(path_, "first");
  TTextFile file;
  ASSERT_TRUE(OpenTextFile(file, path_, 'r'));
  std::FILE* first = file.Handle;
  EXPECT_FALSE(OpenTextFile(file, dir_ + "/missing", 'r'));
  EXPECT_EQ(file.Handle, first);
  EXPECT_FALSE(OpenTextFile(file, path_, 'q'));
  EXPECT_EQ(file.Handle, first);
  EXPECT_TRUE(OpenTextFile(file, path_, 'a'));
  EXPECT_NE(file.Handle, nullptr);
}

}  // namespace
