/*
 * Looks CGI variables up by a linear scan of the process environment, with no cache, so a change
 * by setenv shows at the next call. The CgiEnv readers all go through GetEnvVar.
 */
#include "server/runtime/cgi_env.h"

#include <algorithm>
#include <cstring>

extern char** environ;

namespace {

#define KILN_CGI_ENV_READER(entry, variable) \
  std::string Read##entry() { return GetEnvVar(variable); }
KILN_CGI_ENV_TABLE(KILN_CGI_ENV_READER)
#undef KILN_CGI_ENV_READER

}  // namespace

// Filled by position: the fields and these entries expand from the same table, so their order
// agrees.
const TCgiEnv CgiEnv = {
#define KILN_CGI_ENV_ENTRY(entry, variable) &Read##entry,
    KILN_CGI_ENV_TABLE(KILN_CGI_ENV_ENTRY)
#undef KILN_CGI_ENV_ENTRY
};

std::string GetEnvVar(std::string_view name) {
  // The key "name=" must fit in 255 bytes, and it ends at the first "=".
  constexpr size_t kMaxNameBytes = 254;
  name = name.substr(0, std::min(name.size(), kMaxNameBytes));
  name = name.substr(0, name.find('='));
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The "=" must follow at once: "REQUEST_METHO" meets "D" at index 13 of "REQUEST_METHOD=POST"
    // and does not match. The size test keeps that index inside the entry.
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
      return std::string(text.substr(name.size() + 1));
    }
  }
  return std::string();
}

bool EnvVarIsSet(std::string_view name) { return !GetEnvVar(name).empty(); }
