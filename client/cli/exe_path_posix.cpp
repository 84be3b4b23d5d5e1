#include <unistd.h>

#include <cerrno>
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

std::string CurrentFolder() {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);  // too long for the buffer: ask again with more room
  }
}
