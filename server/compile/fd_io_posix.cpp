/*
 * Loops over the POSIX calls until the data or the stream is used up, retrying after EINTR and
 * leaving other errors in errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "server/compile/fd_io.h"
#include "server/compile/unique_fd.h"

size_t WriteAll(int fd, std::string_view data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t wrote = write(fd, data.data() + written, data.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    // Zero ends the loop too: trying again could spin without progress.
    if (wrote <= 0) break;
    written += static_cast<size_t>(wrote);
  }
  return written;
}

bool ReadAll(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    text.append(buffer, static_cast<size_t>(got));
  }
}

std::string ReadSmallFile(const std::string& path) {
  const TUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::string text;
  // With O_NONBLOCK, a FIFO whose writer has sent nothing fails with EAGAIN, which ends the read
  // instead of waiting.
  if (fd.Valid()) ReadAll(fd.Get(), text);
  return text;
}
