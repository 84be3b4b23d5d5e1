// Sixteen bytes compared and changed as one by the machine's vector unit
// where it has one (GCC and Clang vector types), and the flags of a
// comparison's result as bits. LaneFlags itself comes from one file per
// kind of vector unit, which the build picks: byte_lane_sse2.h on x86-64,
// byte_lane_portable.h elsewhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t kLane = 16;

using TLane = unsigned char __attribute__((vector_size(kLane)));

/// The sixteen bytes at `in` (any alignment).
inline TLane LoadLane(const char* in) {
  TLane lane;
  std::memcpy(&lane, in, sizeof lane);
  return lane;
}

/// Bit i set for each byte i of `hits`, whose bytes are each all ones or
/// all zeros (a comparison's result), by arithmetic alone: the
/// multiplication gathers the low bits of eight bytes into the top byte
/// without a carry.
inline uint64_t PortableLaneFlags(TLane hits) {
  uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  uint64_t flags = 0;
  for (int half = 0; half < 2; ++half) {
    uint64_t bytes = halves[half];
    if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
    flags |= (((bytes >> 7) & 0x0101010101010101) * 0x0102040810204080) >> 56 << (8 * half);
  }
  return flags;
}
