/*
 * Builds the candidate paths of kiln.cfg by joining text; whether a file exists there is not
 * checked.
 */
#include "client/cli/config_location.h"

#include "client/cli/exe_path.h"

std::string ConfigBesideExecutable() { return DirOfPath(ExecutablePath()) + "kiln.cfg"; }

std::string UserConfigFile(std::string_view xdg_config_home, std::string_view home) {
  // An empty view does not start with '/', so it falls through to `home`.
  if (xdg_config_home.starts_with('/')) return std::string(xdg_config_home) + "/kiln/kiln.cfg";
  if (home.empty()) return std::string();
  return std::string(home) + "/.config/kiln/kiln.cfg";
}
