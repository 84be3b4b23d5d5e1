// Random bytes from the platform's cryptographic generator, behind one file
// per platform.
#pragma once

#include <cstddef>

/// Fills `size` bytes at `out` from the system's generator; false when it
/// cannot.
bool RandomBytes(unsigned char* out, size_t size);
