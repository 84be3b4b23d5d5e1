/*
 * Fills the buffer with as many getrandom calls as it takes, retrying when a signal interrupts
 * one.
 */
#include <sys/random.h>

#include <cerrno>

#include "client/cli/random_bytes.h"

bool RandomBytes(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}
