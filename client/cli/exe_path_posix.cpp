#include <unistd.h>

#include <vector>

#include "client/cli/exe_path.h"

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return std::string();
    if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), got);
    buffer.resize(buffer.size() * 2);  // the link may have been cut: ask again
  }
}
