/*
 * Exercises opening a file by name and mode letter, and fetching the first or second line of a
 * file, against real files on disk. Each fixture makes a fresh temporary directory before a test
 * and removes it afterwards, so no test sees another's files. The opening tests look at both the
 * result and the handle held; the line tests compare the text, the marker for a file that does not
 * open and the error number of a failed read.
 */
#include "common/text/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  struct TCase {
    char Mode;
    bool Existing, Opens;
    std::string After;  // the file's content once "new" has been written, "-" when it is absent
  };
  const TCase cases[] = {
      {'r', true, true, "old"},    {'R', true, true, "old"},    {'r', false, false, "-"},
      {'w', true, true, "new"},    {'W', true, true, "new"},    {'w', false, true, "new"},
      {'a', true, true, "oldnew"}, {'A', true, true, "oldnew"}, {'a', false, false, "-"},
      {'x', true, false, "old"},   {'x', false, false, "-"},    {'\0', true, false, "old"},
  };
  for (const TCase& c : cases) {
    // The case before may have left a file behind; remove's result does not matter, as the file
    // may well be absent.
    std::remove(path_.c_str());
    if (c.Existing) WriteFile(path_, "old");
    {
      // The block ends the life of file before the content is compared: what fputs wrote can sit
      // in the stream's buffer until the stream is closed.
      TTextFile file;
      EXPECT_EQ(OpenTextFile(file, path_, c.Mode), c.Opens) << c.Mode << c.Existing;
      EXPECT_EQ(file.Handle != nullptr, c.Opens);
      if (c.Opens) std::fputs("new", file.Handle);  // a file opened for reading takes no bytes
    }
    EXPECT_EQ(Exists(path_) ? ReadFile(path_) : "-", c.After) << c.Mode << c.Existing;
  }
}

TEST_F(TextFileTest, ReadsWhatIsThere) {
  WriteFile(path_, "line\r\n");
  TTextFile file;
  ASSERT_TRUE(OpenTextFile(file, path_, 'r'));
  char buffer[16] = {};
  // Four letters, "\r" and "\n" make six bytes; a text mode that turned "\r\n" into "\n" would
  // give five.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.Handle), 6u);
  EXPECT_EQ(std::string(buffer), "line\r\n");
}

TEST_F(TextFileTest, NamesThatOpenNothing) {
  // The s suffix keeps the zero byte and the "x" after it in the name; a plain literal would end
  // at the zero.
  for (const std::string& name : {""s, dir_, dir_ + "/f.txt\0x"s, dir_ + "/missing/f.txt"}) {
    TTextFile file;
    EXPECT_FALSE(OpenTextFile(file, name, 'r')) << name;
    EXPECT_EQ(file.Handle, nullptr);
  }
}

TEST_F(TextFileTest, NameIsCutTo255Bytes) {
  const std::string long_path = dir_ + "/" + std::string(255 - dir_.size() - 1, 'n');
  ASSERT_EQ(long_path.size(), 255u);
  WriteFile(long_path, "x");
  TTextFile file;
  // The file on disk has the 255-byte name, so this opens only if "beyond" is cut off.
  EXPECT_TRUE(OpenTextFile(file, long_path + "beyond", 'r'));
}

TEST_F(TextFileTest, AFailedOpenKeepsTheFileHeldAndASuccessReplacesIt) {
  WriteFile(path_, "first");
  TTextFile file;
  ASSERT_TRUE(OpenTextFile(file, path_, 'r'));
  std::FILE* first = file.Handle;
  EXPECT_FALSE(OpenTextFile(file, dir_ + "/missing", 'r'));
  EXPECT_EQ(file.Handle, first);
  // The file exists here, so the mode letter alone must cause the failure.
  EXPECT_FALSE(OpenTextFile(file, path_, 'q'));
  EXPECT_EQ(file.Handle, first);
  EXPECT_TRUE(OpenTextFile(file, path_, 'a'));
  // Not compared with first, since the C library may reuse the address of a closed stream.
  EXPECT_NE(file.Handle, nullptr);
}

class FileLineTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }
  const std::string& Write(const std::string& content) {
    path_ = dir_ + "/kiln.cfg";
    WriteFile(path_, content);
    return path_;
  }
  std::string dir_, path_;
};

// "\r\n" is one line end but "\r\r" is two, so "host\r\r/path" has an empty second line. Byte 0x1A
// ends the text: "ho\x1Ast\n/path\n" gives "ho" and then nothing.
TEST_F(FileLineTest, LinesByTheLineRule) {
  struct TCase {
    std::string Content, Line1, Line2;
  };
  const TCase cases[] = {
      {"host\r\n/path\r\n", "host", "/path"},
      {"host\n/path", "host", "/path"},
      {"host\r/path\r", "host", "/path"},
      {"host\r\r/path", "host", ""},
      {"", "", ""},
      {"only one line", "only one line", ""},
      {"ho\x1Ast\n/path\n", "ho", ""},
      {"\xEF\xBB\xBFhost \t\n /path ", "\xEF\xBB\xBFhost \t", " /path "},
      {"-1NF\nx", "-1NF", "x"},
      {std::string(5000, 'h') + "\n/p", std::string(5000, 'h'), "/p"},
  };
  for (const TCase& c : cases) {
    const std::string& path = Write(c.Content);
    EXPECT_EQ(FileLine1(path).Line, c.Line1);
    EXPECT_EQ(FileLine2(path).Line, c.Line2);
    EXPECT_EQ(FileLine2(path).ReadError, 0);
  }
}

TEST_F(FileLineTest, MissingFileOrDirectoryGivesMarker) {
  EXPECT_EQ(FileLine1(dir_ + "/missing.cfg").Line, "-1NF");
  EXPECT_EQ(FileLine2(dir_ + "/missing.cfg").Line, "-1NF");
  EXPECT_EQ(FileLine1(dir_).Line, "-1NF");
  EXPECT_EQ(FileLine1("").Line, "-1NF");
  EXPECT_EQ(FileLine1("a\0b"s).Line, "-1NF");
  // ReadError stays 0 when the file does not open; the marker alone tells of that.
  EXPECT_EQ(FileLine1(dir_ + "/missing.cfg").ReadError, 0);
}

TEST_F(FileLineTest, ReadErrorOfAnOpenedFileIsToldByItsNumber) {
  // The process's own memory opens for reading, and its first page, never
  // mapped, cannot be read.
  for (const TFileLine& line : {FileLine1("/proc/self/mem"), FileLine2("/proc/self/mem")}) {
    EXPECT_EQ(line.ReadError, EIO);
    // The open succeeded, so Line is empty and not "-1NF".
    EXPECT_EQ(line.Line, "");
  }
}

}  // namespace
