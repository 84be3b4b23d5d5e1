#include "common/text/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace std::string_literals;

// A source that hands out `data` in refills of at most `chunk` bytes.
LineReader ChunkedReader(const std::string& data, size_t chunk, size_t capacity) {
  auto pos = std::make_shared<size_t>(0);
  return LineReader(
      [data, chunk, pos](char* buffer, size_t room) {
        const size_t n = std::min({chunk, room, data.size() - *pos});
        std::memcpy(buffer, data.data() + *pos, n);
        *pos += n;
        return n;
      },
      capacity);
}

std::vector<std::string> AllLines(LineReader& reader) {
  std::vector<std::string> lines;
  for (int guard = 0; !reader.AtEnd() && guard < 100000; ++guard) lines.push_back(reader.ReadLine());
  return lines;
}

TEST(LineReaderTest, TerminatorsAcrossEveryRefillSize) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"ab\x1A" "cd\n", {"ab"}},
      {"\x1A", {}},
      {"", {}},
      {"x\0y\n"s, {"x\0y"s}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 2, 3, 256}) {
      LineReader reader = ChunkedReader(c.data, chunk, 256);
      EXPECT_EQ(AllLines(reader), c.lines) << "chunk " << chunk;
      EXPECT_EQ(reader.ReadLine(), "");
      EXPECT_TRUE(reader.AtEnd());
    }
  }
}

TEST(LineReaderTest, CtrlZStaysUnreadAndEndsTheData) {
  LineReader reader = ChunkedReader("one\ntwo\x1Athree\n", 256, 256);
  EXPECT_EQ(reader.ReadLine(), "one");
  EXPECT_EQ(reader.ReadLine(), "two");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST(LineReaderTest, LongLineSpansManyRefills) {
  const std::string line(100000, 'x');
  LineReader reader = ChunkedReader(line + "\r\nend", 256, 256);
  EXPECT_EQ(reader.ReadLine(), line);
  EXPECT_EQ(reader.ReadLine(), "end");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReaderTest, LineEndingInCarriageReturnDoesNotWaitForTheNextRefill) {
  const std::string chunks[] = {"one\r", "\ntwo\r", "three\n"};
  size_t refills = 0;
  LineReader reader(
      [&](char* buffer, size_t) {
        if (refills == std::size(chunks)) return size_t{0};
        const std::string& chunk = chunks[refills++];
        std::memcpy(buffer, chunk.data(), chunk.size());
        return chunk.size();
      },
      256);
  EXPECT_EQ(reader.ReadLine(), "one");
  EXPECT_EQ(refills, 1u);
  EXPECT_EQ(reader.ReadLine(), "two");  // the LF of "one" was skipped
  EXPECT_EQ(refills, 2u);
  EXPECT_EQ(reader.ReadLine(), "three");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReaderTest, PiecesHoldAtMostOneBufferAndJoinToTheLine) {
  const std::string data = std::string(1000, 'x') + "\r\n" + std::string(300, 'y') + "\x1A" "z";
  for (size_t chunk : {1, 7, 256}) {
    LineReader reader = ChunkedReader(data, chunk, 256);
    std::vector<std::string> lines;
    for (int guard = 0; !reader.AtEnd() && guard < 10; ++guard) {
      std::string line;
      for (int pieces = 0; pieces < 2000; ++pieces) {
        std::string piece;
        const bool complete = reader.ReadLinePiece(piece);
        EXPECT_LE(piece.size(), std::min<size_t>(chunk, 256));
        line += piece;
        if (complete) break;
      }
      lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(1000, 'x'), std::string(300, 'y')})) << chunk;
    std::string rest;
    EXPECT_TRUE(reader.ReadLinePiece(rest));
    EXPECT_EQ(rest, "");
  }
}

}  // namespace
