/*
 * Checks that a part decodes to the same bytes and consumes the same input however it is cut into
 * pieces. DecodeInPieces drives one decoder the way a caller must: Decode for each piece until the
 * part ends, then Finish once. Expected results come from a hand-written table, from a reference
 * decoder and from plain digit arithmetic; the last test covers the lane flags that the block
 * search rests on.
 */
#include "server/runtime/url_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include KILN_BYTE_LANE_FLAGS
#include "tests/support/url_reference.h"

namespace {

using namespace std::string_literals;

struct TDecoded {
  std::string Bytes;
  size_t Consumed = 0;
};

// The part of `text` that ends at `part_end`, fed in pieces of `piece_size` bytes.
TDecoded DecodeInPieces(std::string_view text, int part_end, size_t piece_size) {
  TUrlPartDecoder decoder(part_end);
  // Decoding never yields more bytes than it consumes, so the text's size plus kSlack leaves each
  // Decode call the room it demands; the extra byte is for Finish.
  std::string out(text.size() + TUrlPartDecoder::kSlack + 1, '\0');
  char* at = out.data();
  size_t consumed = 0;
  while (consumed < text.size()) {
    const std::string_view piece = text.substr(consumed, piece_size);
    const size_t used = decoder.Decode(piece, at);
    consumed += used;
    // Fewer bytes used than given means that the end byte was met. It is not counted, so "a%3Db&c"
    // consumes 5.
    if (used < piece.size()) break;
  }
  decoder.Finish(at);
  out.resize(static_cast<size_t>(at - out.data()));
  return {out, consumed};
}

TEST(UrlPartDecoderTest, TableAtEveryPieceSize) {
  struct TCase {
    std::string Text;
    int PartEnd;
    std::string Decoded;
    size_t Consumed;
  };
  const std::string long_run(1000, 'x');
  std::string escapes, escapes_decoded;
  // Each round adds five input bytes and three decoded ones, 500 and 300 in all. As 64 is no
  // multiple of five, the escapes fall at shifting places in the searched blocks, some of them
  // across a block's end.
  for (int i = 0; i < 100; ++i) {
    escapes += "a+%41";
    escapes_decoded += "a A";
  }
  // Consumed leaves out the end byte. In "%%&" the second "%" is held as a digit of the first,
  // then "&" cuts the escape and both are dropped: no output, 2 consumed. In "%=4&" the "=" is an
  // ordinary byte to a decoder ending at "&", so it counts as a bad digit and gives "?".
  const TCase cases[] = {
      {"%41+B", TUrlPartDecoder::kNoPartEnd, "A B", 5},
      {"a%3Db&c", '&', "a=b", 5},
      {"a%3&b", '&', "a3", 3},
      {"a%&b", '&', "a", 2},
      {"%%&", '&', "", 2},
      {"%+=", '=', " ", 2},
      {"%=4&", '&', "?", 3},
      {"%zz1", TUrlPartDecoder::kNoPartEnd, "?1", 4},
      {"%00;", ';', "\0"s, 3},
      {long_run + "+" + long_run + "%41=", '=', long_run + " " + long_run + "A", 2004},
      {"abcdefgh&ijklmnop", '&', "abcdefgh", 8},
      {escapes + "&" + escapes, '&', escapes_decoded, 500},
      {long_run + "%4&" + long_run, '&', long_run + "4", 1002},
      {long_run + "%&" + long_run, '&', long_run, 1001},
      {"\xff\x80%FF", TUrlPartDecoder::kNoPartEnd, "\xff\x80\xff", 5},
      {"", '&', "", 0},
  };
  for (const TCase& c : cases) {
    // Sizes 1 and 2 cut every escape. Pieces under kBlockInput, which is 80, stay on the
    // byte-at-a-time path; 80 is the smallest that reaches the block search, and 4096 takes each
    // text whole.
    for (size_t piece_size : {1, 2, 3, 63, 64, 65, 80, 4096}) {
      const TDecoded decoded = DecodeInPieces(c.Text, c.PartEnd, piece_size);
      EXPECT_EQ(decoded.Bytes, c.Decoded) << c.Text << " in pieces of " << piece_size;
      EXPECT_EQ(decoded.Consumed, c.Consumed) << c.Text << " in pieces of " << piece_size;
    }
  }
}

TEST(UrlPartDecoderTest, AgreesWithTheByteAtATimeRuleOnEveryShortText) {
  // One byte more than a block search may read, so that with the whole text in one piece the
  // search can still start anywhere in the short text.
  const std::string filler(TUrlPartDecoder::kBlockInput + 1, 'x');
  // Each kind of byte that the decoder tells apart.
  for (const std::string& body : url_reference::AllTexts("a%+4f=&g", 4)) {
    // Filler before and after, so that the searched blocks meet the short text at each place.
    for (size_t before = 0; before <= TUrlPartDecoder::kBlock; ++before) {
      const std::string text = filler.substr(0, before) + body + filler;
      for (const int part_end : {static_cast<int>('&'), TUrlPartDecoder::kNoPartEnd}) {
        // Without an "&" the find gives npos, which the minimum turns into the whole length.
        const size_t part = part_end == '&' ? std::min(text.find('&'), text.size()) : text.size();
        const std::string expected = url_reference::Decode(std::string_view(text).substr(0, part));
        for (size_t piece_size : {1, 100, 1000}) {
          const TDecoded decoded = DecodeInPieces(text, part_end, piece_size);
          ASSERT_EQ(decoded.Bytes, expected) << text << " in pieces of " << piece_size;
          ASSERT_EQ(decoded.Consumed, part) << text << " in pieces of " << piece_size;
        }
      }
    }
  }
}

TEST(UrlPartDecoderTest, EveryEscapeGivesTheByteOfItsDigitsOrAQuestionMark) {
  const auto digit = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (int high = 0; high < 256; ++high) {
    for (int low = 0; low < 256; ++low) {
      // Built from a list of characters, so a zero byte is kept as a digit instead of ending the
      // string.
      const std::string text = {'%', static_cast<char>(high), static_cast<char>(low)};
      const bool both = digit(high) >= 0 && digit(low) >= 0;
      const std::string expected(1, both ? static_cast<char>(digit(high) * 16 + digit(low)) : '?');
      ASSERT_EQ(DecodeInPieces(text, TUrlPartDecoder::kNoPartEnd, 3).Bytes, expected) << high << " " << low;
    }
  }
}

TEST(ByteLaneTest, FlagsOfEveryPatternAgreeWithTheArithmetic) {
  for (uint32_t pattern = 0; pattern < (1u << kLane); ++pattern) {
    TLane hits;
    // A hit is a lane of all ones, as a vector comparison gives it: pattern 5 sets lanes 0 and 2.
    for (size_t i = 0; i < kLane; ++i) hits[i] = pattern >> i & 1 ? 0xff : 0;
    ASSERT_EQ(LaneFlags(hits), pattern);
    ASSERT_EQ(PortableLaneFlags(hits), pattern);
  }
}

}  // namespace
