/*
 * Exercises the helpers for byte strings: searching, splitting, trimming, ASCII case folding,
 * replacing, number conversion, escaping and cutting a path down to its directory. The larger
 * tests are tables of inputs and expected results, run through one loop. Their cases dwell on
 * empty text, overlapping matches, zero and high bytes and the limits of 32-bit numbers.
 */
#include "common/text/text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/process.h"

namespace {

using namespace std::string_literals;

// A failed partial match must not hide a later one: "ababc" fails against "abababc" at its fifth
// byte, yet the match at 2 overlaps those bytes. Positions count from the start of the haystack,
// not from From, and an empty needle is found at From itself.
TEST(FindBytesTest, FindsFirstOccurrenceFromStart) {
  struct TCase {
    std::string Haystack, Needle;
    size_t From, Expected;
  };
  const TCase cases[] = {
      {"abcabc", "ca", 0, 2},
      {"abc", "x", 0, std::string::npos},
      {"aaaaab", "aab", 0, 3},
      {"abababc", "ababc", 0, 2},
      {"abcabc", "abc", 1, 3},
      {"abc", "", 2, 2},
      {"ab", "abc", 0, std::string::npos},
      {"a\0b\0c"s, "\0c"s, 0, 3},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FindBytes(c.Haystack, c.Needle, c.From), c.Expected) << c.Haystack << "/" << c.Needle;
  }
}

// A text with n separators gives n + 1 pieces, so "x==y==" ends in an empty one and empty text
// gives a single empty piece. An empty separator splits nothing.
TEST(SplitTextTest, Pieces) {
  struct TCase {
    std::string Text, Separator;
    TStrArray Expected;
  };
  const TCase cases[] = {
      {"a:b:c", ":", {"a", "b", "c"}},
      {"a::b", ":", {"a", "", "b"}},
      {"a:", ":", {"a", ""}},
      {"abc", ":", {"abc"}},
      {"", ":", {""}},
      {"a:b", "", {"a:b"}},
      {"Host: example", ":", {"Host", " example"}},
      {"x==y==", "==", {"x", "y", ""}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitText(c.Text, c.Separator), c.Expected) << c.Text;
}

// Line ends are kept, so a stray "\r" after a word survives trimming.
TEST(TrimBlanksTest, OnlySpaceAndTabAreBlanks) {
  struct TCase {
    std::string Text, Left, Right, Both;
  };
  const TCase cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\t", "", "", ""},
      {" \tword \t", "word \t", " \tword", "word"},
      {"word\r", "word\r", "word\r", "word\r"},
      {"\nx\n", "\nx\n", "\nx\n", "\nx\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TrimBlanksLeft(c.Text), c.Left);
    EXPECT_EQ(TrimBlanksRight(c.Text), c.Right);
    EXPECT_EQ(TrimBlanks(c.Text), c.Both);
  }
}

TEST(CaseFoldingTest, OnlyAsciiLettersChange) {
  // The characters "`" and "{" stand just before "a" and just after "z", as "@" and "[" do around
  // the capitals; a range one too wide would change them.
  EXPECT_EQ(AsciiUpper("aZz{`\xe4\xff@"), "AZZ{`\xe4\xff@");
  EXPECT_EQ(AsciiLower("AzZ[@\xc4\xdf"), "azz[@\xc4\xdf");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Content-Length", "CONTENT-length"));
  // These bytes differ by 0x20, just as ASCII capitals and small letters do, but are no ASCII
  // letters.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xe4", "\xc4"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("ab", "abc"));
}

// Text put in is not searched again: "aaa" with "a" made "aa" gives six letters and ends. Without
// AllOccurrences only the first match goes, so "====x" keeps one "==".
TEST(ReplaceTextTest, FlagsChooseHowManyAndHowToMatch) {
  struct TCase {
    std::string Text, OldText, NewText;
    TReplaceFlags Flags;
    std::string Expected;
  };
  const TCase cases[] = {
      {"==x==", "==", "", TReplaceFlags::None, "x=="},
      {"==x==", "==", "", TReplaceFlags::AllOccurrences, "x"},
      {"HTTP/1.0 200 OK", "http/1.0 ", "", TReplaceFlags::IgnoreCase, "200 OK"},
      {"aXbxc", "x", "-", TReplaceFlags::AllOccurrences | TReplaceFlags::IgnoreCase, "a-b-c"},
      {"aXbxc", "x", "-", TReplaceFlags::AllOccurrences, "aXb-c"},
      {"abc", "", "z", TReplaceFlags::AllOccurrences, "abc"},
      {"", "a", "b", TReplaceFlags::AllOccurrences, ""},
      {"aaa", "a", "aa", TReplaceFlags::AllOccurrences, "aaaaaa"},
      {"====x", "==", "", TReplaceFlags::None, "==x"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReplaceText(c.Text, c.OldText, c.NewText, c.Flags), c.Expected) << c.Text;
  }
}

TEST(IntToTextTest, Decimal) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(84), "84");
  EXPECT_EQ(IntToText(-17), "-17");
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
  // overflow.
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
}

TEST(DecimalValueTest, DigitsOnlyWithin32Bits) {
  EXPECT_EQ(DecimalValue("8080"), 8080u);
  EXPECT_EQ(DecimalValue("007"), 7u);
  EXPECT_EQ(DecimalValue("4294967295"), 4294967295u);
  // 4294967296 is one past the largest 32-bit value and must give no value rather than wrap to 0.
  // Blanks are refused too, so callers that allow them trim first.
  for (const char* text : {"", " 1", "1 ", "+1", "-1", "0x1", "4294967296", "12a"}) {
    EXPECT_FALSE(DecimalValue(text).has_value()) << text;
  }
}

// Doubling the backslash keeps the result unambiguous: a text that spells out \x0d does not look
// like an escaped carriage return.
TEST(EscapedBytesTest, ControlBytesHighBytesQuotesAndBackslashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "alice"},
      {"", ""},
      {"a b", "a b"},
      {"a\r\nb", "a\\x0d\\x0ab"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"caf\xc3\xa9\x7f", "caf\\xc3\\xa9\\x7f"},
      {"say \"hi\" \\", "say \\\"hi\\\" \\\\"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapedBytes(text), shown) << text;
}

// The separator stays, so a file name can be appended directly; a drive's colon counts as one.
TEST(DirOfPathTest, UpToLastSeparator) {
  EXPECT_EQ(DirOfPath("C:\\tools\\kiln.exe"), "C:\\tools\\");
  EXPECT_EQ(DirOfPath("kiln.exe"), "");
  EXPECT_EQ(DirOfPath("C:kiln.exe"), "C:");
  EXPECT_EQ(DirOfPath("/usr/bin/kiln"), "/usr/bin/");
  EXPECT_EQ(DirOfPath("a/b\\c"), "a/b\\");
}

}  // namespace
