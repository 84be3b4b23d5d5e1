/*
 * Builds the default netrc path from HOME, empty without a value.
 */
#include <cstdlib>

#include "client/cli/netrc.h"

std::string DefaultNetrcPath() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.netrc" : std::string();
}
