/*
 * Pins the text of stream lines in both directions. One table writes each line and reads it back,
 * another reads lines that FormatStreamLine would not write, and further tests cover page lines,
 * the Unknown kind and the compile status alone. The tables leave out the token and its blank,
 * which the loops put in front.
 */
#include "common/wire/stream_line.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Compares all four fields, so a number set on a kind that does not carry it fails the test.
bool Same(const TStreamLine& a, const TStreamLine& b) {
  return a.Kind == b.Kind && a.Status == b.Status && a.Milliseconds == b.Milliseconds && a.Count == b.Count;
}

TEST(StreamLineTest, EveryKindIsWrittenAsTheWireHasItAndReadBack) {
  struct TCase {
    TStreamLine Line;
    std::string_view Text;  // after the token and its blank
  };
  const TCase cases[] = {
      {{TStreamLineKind::End, 0, 1234, 0}, "end 0 1234"},
      {{TStreamLineKind::End, 255, 0, 0}, "end 255 0"},
      {{TStreamLineKind::End, -1, 7, 0}, "end -1 7"},
      {{TStreamLineKind::End, 1, 4294967295u, 0}, "end 1 4294967295"},
      {{TStreamLineKind::Wait, 0, 0, 3}, "wait 3"},
      {{TStreamLineKind::Wait, 0, 0, 0}, "wait 0"},
      {{TStreamLineKind::ProjectWait, 0, 0, 0}, "project"},
      {{TStreamLineKind::Busy, 0, 0, 30}, "busy 30"},
      {{TStreamLineKind::Alive, 0, 0, 0}, "alive"},
  };
  for (const TCase& c : cases) {
    const std::string text = FormatStreamLine(kToken, c.Line);
    EXPECT_EQ(text, std::string(kToken) + " " + std::string(c.Text));
    const std::optional<TStreamLine> read = ParseStreamLine(kToken, text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_TRUE(Same(*read, c.Line)) << text;
  }
}

// A bad number spoils only itself: "end 256 9" has status -1 but still 9 milliseconds. In "wait
// 12\t" the first blank goes with the word, and the second blank and the tab are trimmed from the
// count. Words match by exact case, so "END" is Unknown.
TEST(StreamLineTest, LinesOfOtherServersAndOddNumbersReadAsKilnAlwaysReadThem) {
  struct TCase {
    std::string_view Text;  // after the token and its blank
    TStreamLine Line;
  };
  const TCase cases[] = {
      {"later-word 1 2", {TStreamLineKind::Unknown, 0, 0, 0}},
      {"", {TStreamLineKind::Unknown, 0, 0, 0}},
      {"END 0 1", {TStreamLineKind::Unknown, 0, 0, 0}},
      {"end", {TStreamLineKind::End, -1, 0, 0}},
      {"end 256 9", {TStreamLineKind::End, -1, 9, 0}},
      {"end 3", {TStreamLineKind::End, 3, 0, 0}},
      {"end 3 many", {TStreamLineKind::End, 3, 0, 0}},
      {"wait  12\t", {TStreamLineKind::Wait, 0, 0, 12}},
      {"wait x", {TStreamLineKind::Wait, 0, 0, 0}},
      {"busy 4294967296", {TStreamLineKind::Busy, 0, 0, 0}},
      {"project now", {TStreamLineKind::ProjectWait, 0, 0, 0}},
      {"alive and well", {TStreamLineKind::Alive, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const std::optional<TStreamLine> read =
        ParseStreamLine(kToken, std::string(kToken) + " " + std::string(c.Text));
    ASSERT_TRUE(read.has_value()) << c.Text;
    EXPECT_TRUE(Same(*read, c.Line)) << c.Text;
  }
}

// The near misses are a token with no blank after it, one run together with "end", one behind a
// leading blank and one with a different first digit.
TEST(StreamLineTest, APageLineIsNoneOfTheStreamsOwn) {
  for (const std::string_view text :
       {"end 0 1", "", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdefend 0 1",
        " 0123456789abcdef0123456789abcdef end 0 1", "1123456789abcdef0123456789abcdef end 0 1"}) {
    EXPECT_FALSE(ParseStreamLine(kToken, text).has_value()) << text;
  }
}

TEST(StreamLineTest, AnUnknownLineIsWrittenAsAKeepAlive) {
  EXPECT_EQ(FormatStreamLine(kToken, {TStreamLineKind::Unknown, 0, 0, 0}), std::string(kToken) + " alive");
}

// Leading zeros are fine and outer blanks are trimmed, but a blank inside, as in "1 2", makes the
// whole value unreadable.
TEST(CompileStatusTest, DecimalZeroTo255) {
  struct TCase {
    const char* Value;
    int Status;
  };
  const TCase cases[] = {{"0", 0},   {" 1\t", 1}, {"77", 77},  {"255", 255}, {"256", -1}, {"", -1},
                         {"-1", -1}, {"1x", -1},  {"0x1", -1}, {"0001", 1},  {"007", 7},  {"1 2", -1}};
  for (const TCase& c : cases) EXPECT_EQ(CompileStatusFromHeader(c.Value), c.Status) << c.Value;
}

}  // namespace
