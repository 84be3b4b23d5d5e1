#include "server/runtime/url_decoder.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr size_t kLane = 16;

constexpr int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HexValue of every byte, looked up rather than tested on the decoding path.
constexpr std::array<signed char, 256> kHexDigitValues = [] {
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<signed char>(HexValue(c));
  return table;
}();

// The byte of an escape "%" x y: the value of the two digits, or "?" when
// they are not both hexadecimal.
char EscapedByte(char high, char low) {
  const int high_value = kHexDigitValues[static_cast<unsigned char>(high)];
  const int low_value = kHexDigitValues[static_cast<unsigned char>(low)];
  return (high_value | low_value) >= 0 ? static_cast<char>(high_value * 16 + low_value) : '?';
}

// The flags of eight bytes that are each all ones or all zeros, one bit per
// byte, in memory order from the lowest bit: the multiplication gathers the
// bytes' low bits into the top byte without a carry.
unsigned ByteFlags(uint64_t bytes) {
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return static_cast<unsigned>((((bytes >> 7) & kEveryByte) * 0x0102040810204080) >> 56);
}

// Sixteen bytes, compared and changed as one by the machine's vector unit
// where it has one.
using Lane = unsigned char __attribute__((vector_size(kLane)));

Lane LoadLane(const char* in) {
  Lane lane;
  std::memcpy(&lane, in, sizeof lane);
  return lane;
}

// Bit i set for each byte i of `hits` (each byte all ones or all zeros).
uint64_t LaneFlags(Lane hits) {
  uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  return ByteFlags(halves[0]) | ByteFlags(halves[1]) << 8;
}

// Copies `count` bytes from `from` to `out` with each "+" turned into a
// blank, whole lanes at a time (at least one): the input must hold the lanes
// and the output have room for them.
void CopyTurningPlus(char* out, const char* from, size_t count) {
  size_t done = 0;
  do {
    Lane lane = LoadLane(from + done);
    lane ^= (lane == '+') & static_cast<unsigned char>('+' ^ ' ');
    std::memcpy(out + done, &lane, sizeof lane);
    done += kLane;
  } while (done < count);
}

}  // namespace

int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

UrlPartDecoder::UrlPartDecoder(int part_end)
    : part_end_(static_cast<unsigned>(part_end)),
      part_end_byte_(part_end == kNoPartEnd ? '%' : static_cast<char>(part_end)) {}

uint64_t UrlPartDecoder::EscapesAndEnds(const char* in) const {
  const unsigned char part_end = static_cast<unsigned char>(part_end_byte_);
  uint64_t flags = 0;
  for (size_t lane = 0; lane < kBlock / kLane; ++lane) {
    const Lane bytes = LoadLane(in + lane * kLane);
    flags |= LaneFlags((bytes == '%') | (bytes == part_end)) << (lane * kLane);
  }
  return flags;
}

UrlPartDecoder::Cursor UrlPartDecoder::DecodeBlock(Cursor at) const {
  const char* const in = at.in;
  char* out = at.out;
  // A copy that no byte written can be taken to change.
  const unsigned part_end = part_end_;
  auto is_part_end = [part_end](char c) { return static_cast<unsigned char>(c) == part_end; };
  uint64_t stops = EscapesAndEnds(in);
  const char* run = in;  // the bytes from here up to the next stop are copied, "+" turned into a blank
  while (stops != 0) {
    const int place = std::countr_zero(stops);
    const char* const stop = in + place;
    CopyTurningPlus(out, run, static_cast<size_t>(stop - run));
    out += stop - run;
    if (is_part_end(*stop) || is_part_end(stop[1]) || is_part_end(stop[2])) return {stop, out};
    *out++ = EscapedByte(stop[1], stop[2]);
    run = stop + 3;
    stops &= ~(uint64_t{7} << place);  // the escape's digits are no stops of their own
  }
  const char* const block_end = in + kBlock;
  if (run >= block_end) return {run, out};  // an escape ran past the block
  CopyTurningPlus(out, run, static_cast<size_t>(block_end - run));
  return {block_end, out + (block_end - run)};
}

UrlPartDecoder::Cursor UrlPartDecoder::ContinueEscape(Cursor at, const char* end) {
  while (escape_open_ && at.in < end) {
    if (IsPartEnd(*at.in)) {
      Finish(at.out);
      return at;
    }
    if (held_count_ == 0) {
      held_ = *at.in++;
      held_count_ = 1;
    } else {
      *at.out++ = EscapedByte(held_, *at.in++);
      escape_open_ = false;
    }
  }
  return at;
}

size_t UrlPartDecoder::Decode(std::string_view piece, char*& out) {
  const char* const end = piece.data() + piece.size();
  // A copy of `out` that no byte written can be taken to change.
  Cursor at = ContinueEscape({piece.data(), out}, end);
  while (at.in < end) {
    if (end - at.in >= static_cast<std::ptrdiff_t>(kBlockInput)) {
      at = DecodeBlock(at);
    } else {
      while (at.in < end && !NeedsWork(*at.in)) *at.out++ = *at.in++;
    }
    if (at.in == end || !NeedsWork(*at.in)) continue;
    const char* const in = at.in;
    if (*in == '+') {
      *at.out++ = ' ';
      ++at.in;
    } else if (IsPartEnd(*in)) {
      break;
    } else if (end - in > 2 && !IsPartEnd(in[1]) && !IsPartEnd(in[2])) {
      *at.out++ = EscapedByte(in[1], in[2]);
      at.in += 3;
    } else {
      // An escape that the part's end cuts, or that the next piece completes.
      escape_open_ = true;
      held_count_ = 0;
      ++at.in;
      at = ContinueEscape(at, end);
    }
  }
  out = at.out;
  return static_cast<size_t>(at.in - piece.data());
}

void UrlPartDecoder::Finish(char*& out) {
  // The byte after a cut "%" stands on its own; a "%" there would be a cut
  // escape itself, and is dropped as well.
  if (escape_open_ && held_count_ == 1 && held_ != '%') *out++ = held_ == '+' ? ' ' : held_;
  escape_open_ = false;
}
