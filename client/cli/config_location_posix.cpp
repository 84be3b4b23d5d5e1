/*
 * Lists the kiln.cfg candidates on a POSIX system, the executable's folder before the user's.
 */
#include <cstdlib>

#include "client/cli/config_location.h"

namespace {

std::string_view Environment(const char* name) {
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TStrArray ConfigFilePaths() {
  TStrArray paths = {ConfigBesideExecutable()};
  std::string user = UserConfigFile(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
  if (!user.empty()) paths.push_back(std::move(user));
  return paths;
}

std::string_view ConfigPlaceLine() {
  return "The optional kiln.cfg lies beside kiln or in ~/.config/kiln ($XDG_CONFIG_HOME).";
}
