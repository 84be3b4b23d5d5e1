#include "server/runtime/url_decoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "common/text/text.h"

// LaneFlags of the machine's vector unit: byte_lane_sse2.h or byte_lane_portable.h, as the build picks.
#include KILN_BYTE_LANE_FLAGS

namespace {

// The two bytes at `in` as one number, the first in the low byte.
unsigned BytePair(const char* in) {
  uint16_t pair;
  std::memcpy(&pair, in, sizeof pair);
  if constexpr (std::endian::native == std::endian::big) pair = __builtin_bswap16(pair);
  return pair;
}

// The byte of every escape "%" x y, by BytePair of x y: the value of the
// two digits, or "?" when they are not both hexadecimal.
constexpr std::array<char, 1 << 16> kEscapedBytes = [] {
  std::array<char, 1 << 16> table{};
  table.fill('?');
  constexpr std::string_view kDigits = "0123456789abcdefABCDEF";
  for (const char high : kDigits) {
    for (const char low : kDigits) {
      table[static_cast<unsigned char>(high) | static_cast<unsigned char>(low) << 8] =
          static_cast<char>(HexDigitValue(high) * 16 + HexDigitValue(low));
    }
  }
  return table;
}();

// The byte of the escape whose two digits are at `digits`.
char EscapedByte(const char* digits) { return kEscapedBytes[BytePair(digits)]; }

char EscapedByte(char high, char low) {
  const char digits[] = {high, low};
  return EscapedByte(digits);
}

// Copies `count` bytes from `from` to `out` with each "+" turned into a
// blank, whole lanes at a time (at least one): the input must hold the lanes
// and the output have room for them.
void CopyTurningPlus(char* out, const char* from, size_t count) {
  size_t done = 0;
  do {
    TLane lane = LoadLane(from + done);
    lane ^= (lane == '+') & static_cast<unsigned char>('+' ^ ' ');
    std::memcpy(out + done, &lane, sizeof lane);
    done += kLane;
  } while (done < count);
}

}  // namespace

TUrlPartDecoder::TUrlPartDecoder(int part_end)
    : part_end_(static_cast<unsigned>(part_end)),
      part_end_byte_(part_end == kNoPartEnd ? '%' : static_cast<char>(part_end)) {}

TUrlPartDecoder::TBlockStops TUrlPartDecoder::FindStops(const char* in) const {
  const unsigned char part_end = static_cast<unsigned char>(part_end_byte_);
  TBlockStops found;
  TLane ends{};
  for (size_t lane = 0; lane < kBlock / kLane; ++lane) {
    const TLane bytes = LoadLane(in + lane * kLane);
    const TLane lane_ends = bytes == part_end;
    found.Stops |= LaneFlags((bytes == '%') | lane_ends) << (lane * kLane);
    ends |= lane_ends;
  }
  // The digits of an escape that the block's last bytes begin lie past it.
  ends |= LoadLane(in + kBlock) == part_end;
  uint64_t halves[2];
  std::memcpy(halves, &ends, sizeof halves);
  found.MayEnd = part_end_ != kNoPartEnd && (halves[0] | halves[1]) != 0;
  return found;
}

template <bool kMayEnd, bool kLone>
TUrlPartDecoder::TCursor TUrlPartDecoder::DecodeStops(TCursor at, uint64_t stops) const {
  const char* const in = at.In;
  char* out = at.Out;
  // A copy that no byte written can be taken to change.
  const unsigned part_end = part_end_;
  auto is_part_end = [part_end](char c) { return static_cast<unsigned char>(c) == part_end; };
  const char* run = in;  // the bytes from here up to the next stop are copied, "+" turned into a blank
  while (stops != 0) {
    const size_t place = static_cast<size_t>(std::countr_zero(stops));
    const char* const stop = in + place;
    CopyTurningPlus(out, run, static_cast<size_t>(stop - run));
    out += stop - run;
    if (kMayEnd && (is_part_end(*stop) || is_part_end(stop[1]) || is_part_end(stop[2]))) return {stop, out};
    *out++ = EscapedByte(stop + 1);
    run = stop + 3;
    // The escape's digits are no stops of their own.
    stops &= kLone ? stops - 1 : ~(uint64_t{7} << place);
  }
  const char* const block_end = in + kBlock;
  if (run >= block_end) return {run, out};  // an escape ran past the block
  CopyTurningPlus(out, run, static_cast<size_t>(block_end - run));
  return {block_end, out + (block_end - run)};
}

TUrlPartDecoder::TCursor TUrlPartDecoder::DecodeBlock(TCursor at) const {
  const TBlockStops found = FindStops(at.In);
  if (found.MayEnd) return DecodeStops<true, false>(at, found.Stops);
  // Most blocks lie inside one part, and in most no "%" is a digit of the escape before it: each
  // stop of theirs begins a whole escape.
  const bool lone = (found.Stops & (found.Stops << 1 | found.Stops << 2)) == 0;
  return lone ? DecodeStops<false, true>(at, found.Stops) : DecodeStops<false, false>(at, found.Stops);
}

TUrlPartDecoder::TCursor TUrlPartDecoder::ContinueEscape(TCursor at, const char* end) {
  while (escape_open_ && at.In < end) {
    if (IsPartEnd(*at.In)) {
      Finish(at.Out);
      return at;
    }
    if (held_count_ == 0) {
      held_ = *at.In++;
      held_count_ = 1;
    } else {
      *at.Out++ = EscapedByte(held_, *at.In++);
      escape_open_ = false;
    }
  }
  return at;
}

size_t TUrlPartDecoder::Decode(std::string_view piece, char*& out) {
  const char* const end = piece.data() + piece.size();
  // A copy of `out` that no byte written can be taken to change.
  TCursor at = ContinueEscape({piece.data(), out}, end);
  while (at.In < end) {
    if (end - at.In >= static_cast<std::ptrdiff_t>(kBlockInput)) {
      at = DecodeBlock(at);
    } else {
      while (at.In < end && !NeedsWork(*at.In)) *at.Out++ = *at.In++;
    }
    if (at.In == end || !NeedsWork(*at.In)) continue;
    const char* const in = at.In;
    if (*in == '+') {
      *at.Out++ = ' ';
      ++at.In;
    } else if (IsPartEnd(*in)) {
      break;
    } else if (end - in > 2 && !IsPartEnd(in[1]) && !IsPartEnd(in[2])) {
      *at.Out++ = EscapedByte(in + 1);
      at.In += 3;
    } else {
      // An escape that the part's end cuts, or that the next piece completes.
      escape_open_ = true;
      held_count_ = 0;
      ++at.In;
      at = ContinueEscape(at, end);
    }
  }
  out = at.Out;
  return static_cast<size_t>(at.In - piece.data());
}

void TUrlPartDecoder::Finish(char*& out) {
  // The byte after a cut "%" stands on its own; a "%" there would be a cut
  // escape itself, and is dropped as well.
  if (escape_open_ && held_count_ == 1 && held_ != '%') *out++ = held_ == '+' ? ' ' : held_;
  escape_open_ = false;
}
