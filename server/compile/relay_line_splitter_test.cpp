/*
 * Feeds the splitter the same data in pieces of several sizes and compares what it emits: as whole
 * lines that a helper joins again, and, for long lines, also as raw piece sizes with their
 * line-end marks.
 */
#include "server/compile/relay_line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

std::vector<std::string> Lines(const std::string& data, size_t read_size) {
  std::vector<std::string> lines;
  bool line_open = false;
  TRelayLineSplitter splitter([&lines, &line_open](std::string_view piece, bool line_ends) {
    // A new entry starts only after a piece that ended its line, so an empty line still gives an
    // entry and a long line's pieces join into one.
    if (!line_open) lines.emplace_back();
    lines.back().append(piece);
    line_open = !line_ends;
  });
  for (size_t i = 0; i < data.size(); i += read_size)
    splitter.Feed(std::string_view(data).substr(i, read_size));
  splitter.Finish();
  return lines;
}

TEST(RelayLineSplitterTest, LineEndsAndZeroBytesInPiecesOfAnySize) {
  struct TCase {
    std::string Data;
    std::vector<std::string> Lines;
  };
  const TCase cases[] = {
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
  for (const TCase& c : cases) {
    // One-byte pieces put CR and LF in separate Feed calls, which must still make one line end.
    for (size_t piece : {1, 2, 3, 1000}) EXPECT_EQ(Lines(c.Data, piece), c.Lines) << "piece " << piece;
  }
}

TEST(RelayLineSplitterTest, LongLineComesInBoundedPieces) {
  const size_t bound = TRelayLineSplitter::kPieceBytes;
  const std::string data = std::string(2 * bound + 5, 'x') + "\n" + std::string(bound, 'y') + "\nz";
  std::vector<std::pair<size_t, bool>> pieces;
  TRelayLineSplitter splitter(
      [&pieces](std::string_view piece, bool line_ends) { pieces.emplace_back(piece.size(), line_ends); });
  for (size_t i = 0; i < data.size(); i += 1000) splitter.Feed(std::string_view(data).substr(i, 1000));
  splitter.Finish();
  // The y line is exactly `bound` long: its full piece goes out unmarked, so an empty piece must
  // follow to end the line.
  const std::vector<std::pair<size_t, bool>> expected = {{bound, false}, {bound, false}, {5, true},
                                                         {bound, false}, {0, true},      {1, true}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(Lines(data, 7),
            (std::vector<std::string>{std::string(2 * bound + 5, 'x'), std::string(bound, 'y'), "z"}));
}

}  // namespace
