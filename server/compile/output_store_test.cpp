#include "server/compile/output_store.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

std::vector<std::string> Lines(const std::string& data, size_t piece) {
  std::vector<std::string> lines;
  RelayLineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
  for (size_t i = 0; i < data.size(); i += piece) splitter.Feed(std::string_view(data).substr(i, piece));
  splitter.Finish();
  return lines;
}

TEST(RelayLineSplitterTest, LineEndsAndZeroBytesInPiecesOfAnySize) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"ab\0cd\nef\n"s, {"ab", "ef"}},
      {"x\n", {"x"}},
      {"", {}},
      {"\n\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"\0\n"s, {""}},
      {"\0"s, {""}},
      {"a\n\r", {"a", ""}},
      {"<b>tag</b>\x1A\xff", {"<b>tag</b>\x1A\xff"}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 2, 3, 1000}) EXPECT_EQ(Lines(c.data, piece), c.lines) << "piece " << piece;
  }
}

TEST(OutputStoreTest, SpillsPastTheBoundAndKeepsOrder) {
  OutputStore store(10);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    store.Append(piece);
    expected += piece;
  }
  std::string seen;
  store.ForEachPiece([&seen](std::string_view piece) { seen.append(piece); });
  EXPECT_EQ(seen, expected);
}

TEST(OutputStoreTest, KeepsEverythingWhenNoTemporaryFileCanBeMade) {
  setenv("TMPDIR", "/nonexistent/kiln", 1);
  OutputStore store(4);
  store.Append("0123456789");
  store.Append("abc");
  unsetenv("TMPDIR");
  std::string seen;
  store.ForEachPiece([&seen](std::string_view piece) { seen.append(piece); });
  EXPECT_EQ(seen, "0123456789abc");
}

}  // namespace
