// The process's side of the settings: its environment, the settings file,
// the processor count and the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/compile/fd_io.h"
#include "server/compile/settings.h"
#include "server/compile/unique_fd.h"

extern char** environ;

namespace {

// Reads the whole file at `input.FilePath` into the input; a file that
// does not exist is left out, one that cannot be read is a problem.
void ReadSettingsFile(TSettingsInput& input) {
  const TUniqueFd fd(open(input.FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno != ENOENT && errno != ENOTDIR) input.FileError = std::strerror(errno);
    return;
  }
  if (!ReadAll(fd.Get(), input.FileText)) {
    input.FileError = std::strerror(errno);
    input.FileText.clear();
    return;
  }
  input.FileRead = true;
}

}  // namespace

TSettingsInput SettingsInputOfProcess() {
  TSettingsInput input;
  std::string config;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals), value = text.substr(equals + 1);
    if (name == "TMPDIR") input.TempDir = std::string(value);
    if (!name.starts_with("KILNSERV_")) continue;
    input.Environment.emplace_back(std::string(name), std::string(value));
    if (name == "KILNSERV_CONFIG") config = TrimBlanks(value);
  }
  input.FilePath = config.empty() ? std::string(kDefaultSettingsFile) : config;
  ReadSettingsFile(input);
  struct stat info;
  input.SystemRuntimeDir = lstat(std::string(kSystemRuntimeDir).c_str(), &info) == 0;
  input.OnlineCpus = sysconf(_SC_NPROCESSORS_ONLN);
  input.UserId = geteuid();
  return input;
}
