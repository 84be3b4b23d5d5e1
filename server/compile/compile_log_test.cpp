/*
 * Checks the compile log from both ends: the text that CompileLogLine builds from a record,
 * compared in memory, and what AppendCompileLog leaves on disk. The formatting tests pass a fixed
 * timespec, so no result depends on the clock. The file test works in a temporary directory of its
 * own, which it removes at its end.
 */
#include "server/compile/compile_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(CompileLogTest, OneLineOfKeyValuePairs) {
  TCompileRecord record;
  record.RemoteAddr = "192.0.2.7";
  record.RemoteUser = "ann";
  record.Source = "/srv/kiln/src/app/main.pas";
  record.Arguments = 3;
  record.Status = "0";
  record.WallMs = 812;
  record.QueueMs = 4;
  record.MaxRssKib = 20480;
  record.OutputBytes = 377;
  // The nanoseconds are divided by 1,000,000 and padded to three digits: 45'000'000 gives ".045".
  const timespec now = {1797811200, 45'000'000};  // 2026-12-21 00:00:00.045 UTC
  EXPECT_EQ(
      CompileLogLine(record, now),
      "time=2026-12-21T00:00:00.045Z remote_addr=192.0.2.7 remote_user=ann source=/srv/kiln/src/app/main.pas "
      "arguments=3 outcome=ran status=0 wall_ms=812 queue_ms=4 max_rss_kib=20480 output_bytes=377\n");
}

TEST(CompileLogTest, ValuesAreQuotedAndEscapedAndNeverEndTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"/srv/a b.pas", "\"/srv/a b.pas\""},
      {"/srv/a=b", "\"/srv/a=b\""},
      {"/srv/\"x\"", "\"/srv/\\\"x\\\"\""},
      {"/srv/a\\b", "\"/srv/a\\\\b\""},
      {"/srv/a\nremote_user=root", "\"/srv/a\\x0aremote_user=root\""},
      {std::string("/srv/\r\0\x7f\xe9", 9), "\"/srv/\\x0d\\x00\\x7f\\xe9\""},
  };
  for (const auto& [source, logged] : cases) {
    TCompileRecord record;
    record.Source = source;
    const std::string line = CompileLogLine(record, {0, 0});
    // The blank before the key and the pair after the value pin both ends, so a missing or extra
    // quote fails too.
    EXPECT_NE(line.find(" source=" + logged + " arguments=0 "), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
}

TEST(CompileLogTest, ALongSourceIsCutSoThatTheLineKeepsToItsLongest) {
  struct TCase {
    std::string Source;
    std::string Piece;  // what each of its bytes is written as
  };
  const TCase cases[] = {
      {"/srv/" + std::string(3800, 'a'), "a"},
      {"/srv/" + std::string(3800, '\xe9'), "\\xe9"},
      {"/srv/" + std::string(3800, '"'), "\\\""},
  };
  for (const TCase& c : cases) {
    TCompileRecord record;
    record.Source = c.Source;
    record.RemoteUser = std::string(500, 'u');
    record.Outcome = TOutcome::OutsideSources;
    const std::string line = CompileLogLine(record, {0, 0});
    EXPECT_EQ(line.size() <= kLongestLogLine, true) << line.size();
    // Only whole escaped bytes are kept, so up to three bytes of room can stay unused when each
    // takes four, as \xe9 does.
    EXPECT_GT(line.size(), kLongestLogLine - 8) << line;  // the source takes what is left
    // Of the 64 bytes allowed, two quotes and the three of the cut mark leave 59 for the name.
    EXPECT_NE(line.find(" remote_user=\"" + std::string(59, 'u') + "...\" source=\"/srv/"), std::string::npos)
        << line;
    // 13 is the length of the searched text, so `kept` starts at the first repeated byte.
    const size_t start = line.find("source=\"/srv/") + 13;
    const size_t end = line.find("...\" arguments=0 outcome=outside_sources ");
    ASSERT_NE(end, std::string::npos) << line;
    const std::string kept = line.substr(start, end - start);
    EXPECT_EQ(kept.size() % c.Piece.size(), 0u) << "an escaped byte cut in two: " << line;
    EXPECT_EQ(kept.find_first_not_of(c.Piece), std::string::npos) << line;
  }
  // One that fits stays whole, unquoted.
  TCompileRecord record;
  // These 805 bytes fit: the other pairs, blanks and line feed take 153 of the 1024, which leaves
  // 871.
  record.Source = "/srv/" + std::string(800, 'b');
  EXPECT_NE(CompileLogLine(record, {0, 0}).find(" source=/srv/" + std::string(800, 'b') + " arguments="),
            std::string::npos);
}

TEST(CompileLogTest, AppendsAndReportsAFileThatCannotBeWritten) {
  const std::string dir = std::filesystem::temp_directory_path() / ("kiln_log_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = dir + "/compile.log";
  EXPECT_TRUE(AppendCompileLog(log, "a=1\n"));
  EXPECT_TRUE(AppendCompileLog(log, "a=2\n"));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a=1\na=2\n");
  struct stat info;
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  // Holds under a umask such as 022; one of 077 would make the file 0600.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Opening creates a missing file but not a missing directory.
  EXPECT_FALSE(AppendCompileLog(dir + "/missing/compile.log", "a=3\n"));
  EXPECT_FALSE(AppendCompileLog(dir, "a=3\n"));
  EXPECT_FALSE(AppendCompileLog("", "a=3\n"));
  // A FIFO with no reader does not hold the writer.
  const std::string fifo = dir + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing without blocking fails at once with ENXIO when it has no reader; a
  // blocking open would hang the test here.
  EXPECT_FALSE(AppendCompileLog(fifo, "a=4\n"));
  std::filesystem::remove_all(dir);
}

}  // namespace
