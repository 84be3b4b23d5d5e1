#include "common/text/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kiln_text_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/f.txt";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    std::remove(long_path_.c_str());
    rmdir(dir_.c_str());
  }
  void Put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Content() const {
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }
  std::string dir_, path_, long_path_;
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
    std::remove(path_.c_str());
    if (c.existing) Put("old");
    {
      TTextFile file;
      EXPECT_EQ(OpenTextFile(file, path_, c.mode), c.opens) << c.mode << c.existing;
      EXPECT_EQ(file.Handle != nullptr, c.opens);
      if (c.opens) std::fputs("new", file.Handle);  // a file opened for reading takes no bytes
    }
    struct stat info;
    EXPECT_EQ(stat(path_.c_str(), &info) == 0 ? Content() : "-", c.after) << c.mode << c.existing;
  }
}

TEST_F(TextFileTest, ReadsWhatIsThere) {
  Put("line\r\n");
  TTextFile file;
  ASSERT_TRUE(OpenTextFile(file, path_, 'r'));
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.Handle), 6u);
  EXPECT_EQ(std::string(buffer), "line\r\n");
}

TEST_F(TextFileTest, NamesThatOpenNothing) {
  for (const std::string& name : {""s, dir_, dir_ + "/f.txt\0x"s, dir_ + "/missing/f.txt"}) {
    TTextFile file;
    EXPECT_FALSE(OpenTextFile(file, name, 'r')) << name;
    EXPECT_EQ(file.Handle, nullptr);
  }
}

TEST_F(TextFileTest, NameIsCutTo255Bytes) {
  long_path_ = dir_ + "/" + std::string(255 - dir_.size() - 1, 'n');
  ASSERT_EQ(long_path_.size(), 255u);
  std::ofstream(long_path_) << "x";
  TTextFile file;
  EXPECT_TRUE(OpenTextFile(file, long_path_ + "beyond", 'r'));
}

TEST_F(TextFileTest, AFailedOpenKeepsTheFileHeldAndASuccessReplacesIt) {
  Put("first");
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
