#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "client/cli/console_platform.h"

const std::string_view kOutputLineEnd = "\n";

// A POSIX terminal takes the bytes as they are; a reader that has gone
// must show as a failed write (EPIPE), not end kiln by a signal.
void PrepareStandardOutput() { std::signal(SIGPIPE, SIG_IGN); }

TOutputWrite WriteStandardOutput(std::string_view bytes, std::string& reason) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      reason = std::strerror(errno);
      return errno == EPIPE ? TOutputWrite::ReaderGone : TOutputWrite::Failed;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return TOutputWrite::Done;
}
