#include "common/text/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace std::string_literals;

// The refill sizes the line rule is held to: byte by byte, around the
// 256-byte buffers of old, and the 64 KiB that kiln reads at once.
constexpr size_t kRefillSizes[] = {1, 2, 255, 256, 257, 65536};

// A source that hands out `data` in refills of at most `chunk` bytes, to a
// reader whose refills ask for at most `capacity`.
TLineReader ChunkedReader(const std::string& data, size_t chunk, size_t capacity) {
  auto pos = std::make_shared<size_t>(0);
  return TLineReader(
      [data, chunk, pos](char* buffer, size_t room) {
        const size_t n = std::min({chunk, room, data.size() - *pos});
        std::memcpy(buffer, data.data() + *pos, n);
        *pos += n;
        return n;
      },
      capacity);
}

std::vector<std::string> AllLines(TLineReader& reader) {
  std::vector<std::string> lines;
  for (int guard = 0; !reader.AtEnd() && guard < 100000; ++guard) lines.push_back(reader.ReadLine());
  return lines;
}

TEST(LineReaderTest, TerminatorsAcrossEveryRefillSize) {
  struct TCase {
    std::string Data;
    std::vector<std::string> Lines;
  };
  const std::string a(255, 'a'), b(256, 'b'), c(257, 'c');
  const TCase cases[] = {
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"ab\x1A"
       "cd\n",
       {"ab"}},
      {"\x1A", {}},
      {"", {}},
      {"x\0y\n"s, {"x\0y"s}},
      // Line ends that fall on and around the refills' own ends.
      {a + "\r\n" + b + "\r" + c + "\n\r\nd", {a, b, c, "", "d"}},
      {b + "\r\n\r\n" + a + "\x1A" + c, {b, "", a}},
  };
  for (const TCase& test : cases) {
    for (size_t refill : kRefillSizes) {
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, refill}) {
        TLineReader reader = ChunkedReader(test.Data, chunk, refill);
        EXPECT_EQ(AllLines(reader), test.Lines) << "refill " << refill << ", chunk " << chunk;
        EXPECT_EQ(reader.ReadLine(), "");
        EXPECT_TRUE(reader.AtEnd());
      }
      TLineReader text_lines = LinesOfText(test.Data, refill);
      EXPECT_EQ(AllLines(text_lines), test.Lines) << "lines of a text, refill " << refill;
    }
  }
}

TEST(LineReaderTest, CtrlZStaysUnreadAndEndsTheData) {
  for (size_t refill : kRefillSizes) {
    TLineReader reader = ChunkedReader("one\ntwo\x1Athree\n", refill, refill);
    EXPECT_EQ(reader.ReadLine(), "one") << refill;
    EXPECT_EQ(reader.ReadLine(), "two") << refill;
    EXPECT_TRUE(reader.AtEnd()) << refill;
    EXPECT_EQ(reader.ReadLine(), "") << refill;
    EXPECT_EQ(reader.ReadLine(), "") << refill;
  }
}

// A streamed answer carries the compiler's bytes: there, from the moment it
// is told, Ctrl-Z is a byte of its line, even one found before that moment.
TEST(LineReaderTest, CarryingAnyByteCtrlZIsPartOfItsLine) {
  for (size_t refill : kRefillSizes) {
    TLineReader reader = ChunkedReader(
        "head\na\x1A"
        "b\n\x1A\nend",
        refill, refill);
    EXPECT_EQ(reader.ReadLine(), "head") << refill;
    reader.CarryAnyByte();
    EXPECT_EQ(AllLines(reader), (std::vector<std::string>{"a\x1A"
                                                          "b",
                                                          "\x1A", "end"}))
        << refill;
  }
}

TEST(LineReaderTest, LongLineSpansManyRefills) {
  const std::string line(100000, 'x');
  for (size_t refill : kRefillSizes) {
    TLineReader reader = ChunkedReader(line + "\r\nend", refill, refill);
    EXPECT_EQ(reader.ReadLine(), line) << refill;
    EXPECT_EQ(reader.ReadLine(), "end") << refill;
    EXPECT_TRUE(reader.AtEnd()) << refill;
  }
}

TEST(LineReaderTest, LineEndingInCarriageReturnDoesNotWaitForTheNextRefill) {
  // The source hands out no refill across the end of one of these chunks, so
  // a line that waited for the byte after its CR would take bytes of the next.
  const std::string chunks[] = {"one\r", "\ntwo\r", "three\n"};
  for (size_t refill : kRefillSizes) {
    size_t chunk = 0, at = 0, handed = 0;
    TLineReader reader(
        [&](char* buffer, size_t capacity) {
          if (chunk == std::size(chunks)) return size_t{0};
          const size_t n = std::min(capacity, chunks[chunk].size() - at);
          std::memcpy(buffer, chunks[chunk].data() + at, n);
          at += n;
          handed += n;
          if (at == chunks[chunk].size()) {
            at = 0;
            ++chunk;
          }
          return n;
        },
        refill);
    EXPECT_EQ(reader.ReadLine(), "one") << refill;
    EXPECT_EQ(handed, 4u) << refill;
    EXPECT_EQ(reader.ReadLine(), "two") << refill;  // the LF of "one" was skipped
    EXPECT_EQ(handed, 9u) << refill;
    EXPECT_EQ(reader.ReadLine(), "three") << refill;
    EXPECT_TRUE(reader.AtEnd()) << refill;
  }
}

TEST(LineReaderTest, PiecesHoldAtMostOneBufferAndJoinToTheLine) {
  const std::string data = std::string(1000, 'x') + "\r\n" + std::string(300, 'y') +
                           "\x1A"
                           "z";
  for (size_t refill : kRefillSizes) {
    for (size_t chunk : {size_t{1}, size_t{7}, refill}) {
      TLineReader reader = ChunkedReader(data, chunk, refill);
      std::vector<std::string> lines;
      for (int guard = 0; !reader.AtEnd() && guard < 10; ++guard) {
        std::string line;
        for (int pieces = 0; pieces < 2000; ++pieces) {
          std::string piece;
          const bool complete = reader.ReadLinePiece(piece);
          EXPECT_LE(piece.size(), std::min(chunk, refill));
          line += piece;
          if (complete) break;
        }
        lines.push_back(line);
      }
      EXPECT_EQ(lines, (std::vector<std::string>{std::string(1000, 'x'), std::string(300, 'y')}))
          << "refill " << refill << ", chunk " << chunk;
      std::string rest;
      EXPECT_TRUE(reader.ReadLinePiece(rest));
      EXPECT_EQ(rest, "");
    }
  }
}

}  // namespace
