#include "client/cli/config_location.h"

// kiln.exe travels with its kiln.cfg, as the release's zip holds them.
TStrArray ConfigFilePaths() { return {ConfigBesideExecutable()}; }

std::string_view ConfigPlaceLine() {
  return "The optional kiln.cfg file should be placed in the kiln.exe directory.";
}
