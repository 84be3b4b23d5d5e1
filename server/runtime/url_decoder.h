// Plus and percent decoding of a url-encoded name or value in one pass: the
// decoder searches a block of bytes at a time for "%" and the byte that ends
// the part, copies the runs between them whole (turning each "+" into a
// blank on the way), and decodes the escapes as it meets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// Decodes the parts of a url-encoded text that end at one byte (the names
/// end at "=", the values at "&" or ";"), or a whole text that no byte ends.
/// "+" gives a blank; "%" and two bytes give the byte of the two hexadecimal
/// digits, or "?" when they are not both digits. A "%" with fewer than two
/// bytes of its part after it is dropped, and the byte after it, if any, is
/// decoded on its own. A part may be fed in pieces of any size: an escape cut
/// by a piece's end waits for the next piece.
class TUrlPartDecoder {
 public:
  /// The part end of a decoder for a whole text.
  static constexpr int kNoPartEnd = 256;
  /// The bytes searched at once, and the input that searching them may read.
  static constexpr size_t kBlock = 64;
  static constexpr size_t kBlockInput = kBlock + 16;
  /// The bytes that Decode may write past the ones it decodes.
  static constexpr size_t kSlack = 16;

  /// A decoder of parts that end at the byte `part_end` (0 to 255), or of
  /// whole texts for kNoPartEnd.
  explicit TUrlPartDecoder(int part_end);

  /// Decodes `piece` up to the part's end byte (not consumed) or the piece's
  /// end, writing the decoded bytes at `out` and advancing it; the room at
  /// `out` must be piece.size() + kSlack bytes. Returns the bytes consumed:
  /// fewer than piece.size() when the part ended.
  size_t Decode(std::string_view piece, char*& out);

  /// Ends the part: an escape that its end cut writes its byte, if it has one,
  /// at `out` (room for one byte) and advances it.
  void Finish(char*& out);

 private:
  // Where decoding has come to in the input and in the output.
  struct TCursor {
    const char* In;
    char* Out;
  };

  bool IsPartEnd(char c) const { return static_cast<unsigned char>(c) == part_end_; }
  bool NeedsWork(char c) const { return c == '+' || c == '%' || IsPartEnd(c); }
  // Of the kBlock bytes at `in` (the input holds kBlockInput there): bit i
  // of `Stops` set for each byte in[i] that is "%" or the part's end, and
  // whether the part may end in them or in the two bytes after them.
  struct TBlockStops {
    uint64_t Stops = 0;
    bool MayEnd = false;
  };
  TBlockStops FindStops(const char* in) const;
  // Decodes the kBlock bytes at `at.In` (the input holds kBlockInput there)
  // and returns where it stopped: past the block, or at a byte it leaves to
  // Decode (the part's end, or a "%" whose escape the part's end cuts).
  TCursor DecodeBlock(TCursor at) const;
  // DecodeBlock with the block's `stops`; without kMayEnd, for a block
  // where the part does not end, each stop is taken as a whole escape; with
  // kLone, for stops none of which lies among the two bytes after another,
  // no stop is passed over as a digit.
  template <bool kMayEnd, bool kLone>
  TCursor DecodeStops(TCursor at, uint64_t stops) const;
  // Takes the bytes of an escape that a "%" began, up to the part's end.
  TCursor ContinueEscape(TCursor at, const char* end);

  const unsigned part_end_;
  const char part_end_byte_;  // the part end searched for ("%" again for a whole text)
  bool escape_open_ = false;  // a "%" was taken and its two bytes are not all in
  size_t held_count_ = 0;     // how many bytes after that "%" were taken
  char held_ = 0;             // the first of them
};
