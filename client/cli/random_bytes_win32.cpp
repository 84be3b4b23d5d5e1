/*
 * Fills the buffer with one BCryptGenRandom call; a negative status means failure.
 */
#include <windows.h>

#include <bcrypt.h>

#include "client/cli/random_bytes.h"

bool RandomBytes(unsigned char* out, size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}
