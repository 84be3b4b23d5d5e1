// LaneFlags by arithmetic, for a machine without a byte mask instruction.
#pragma once

#include "server/runtime/byte_lane.h"

/// Bit i set for each byte i of `hits` (each byte all ones or all zeros).
inline uint64_t LaneFlags(TLane hits) { return PortableLaneFlags(hits); }
