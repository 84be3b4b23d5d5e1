// LaneFlags by SSE2's byte mask instruction, which every x86-64 processor has.
#pragma once

#include "server/runtime/byte_lane.h"

/// Bit i set for each byte i of `hits` (each byte all ones or all zeros).
inline uint64_t LaneFlags(TLane hits) {
  using TBytes = char __attribute__((vector_size(kLane)));
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<TBytes>(hits)));
}
