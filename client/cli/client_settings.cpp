/*
 * Turns environment variables into one TClientSettings by walking a table that pairs each name
 * with the function that stores its value. ClientSettingsOfProcess copies the variables that are
 * set into a list, and ReadClientSettings lays that list over the defaults, so it works on a
 * made-up environment as well.
 */
#include "client/cli/client_settings.h"

#include <algorithm>
#include <cstdlib>

#include "client/cli/netrc.h"
#include "common/text/text.h"

namespace {

// One setting: its variable, and how a value that is set goes into the settings.
struct TClientSetting {
  const char* Name;
  void (*Take)(std::string_view value, TClientSettings& settings);
};

// Every setting of kiln, the one table that both readings walk.
constexpr TClientSetting kClientSettings[] = {
    {"KILN_TIMEOUT",
     [](std::string_view value, TClientSettings& settings) {
       const uint32_t seconds = DecimalValue(TrimBlanks(value)).value_or(0);
       // Capped while still unsigned, so that the cast cannot turn a huge number negative:
       // 3000000000 becomes 1000000.
       settings.IdleSeconds = static_cast<int>(std::min<uint32_t>(seconds, kMaxIdleSeconds));
     }},
    {"KILN_STREAM",
     [](std::string_view value, TClientSettings& settings) { settings.Stream = value != "off"; }},
    {"KILN_NETRC",
     [](std::string_view value, TClientSettings& settings) {
       // An empty value keeps the default path, which ReadClientSettings stores before it walks
       // the table.
       if (!value.empty()) settings.NetrcFile = value;
     }},
    {"KILN_CA_FILE", [](std::string_view value, TClientSettings& settings) { settings.CaFile = value; }},
    {"KILN_COMPILER", [](std::string_view value, TClientSettings& settings) { settings.Compiler = value; }},
};

// Null means not set, unlike a pointer to an empty value; the pointer leads into `environment` and
// lives no longer than it.
const std::string* Lookup(const TClientEnvironment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

TClientSettings ReadClientSettings(const TClientEnvironment& environment, std::string_view default_netrc) {
  TClientSettings settings;
  settings.NetrcFile = default_netrc;
  for (const TClientSetting& setting : kClientSettings) {
    if (const std::string* value = Lookup(environment, setting.Name)) setting.Take(*value, settings);
  }
  return settings;
}

TClientSettings ClientSettingsOfProcess() {
  TClientEnvironment environment;
  for (const TClientSetting& setting : kClientSettings) {
    // An unset variable gives null and stays out of the list, so its default holds.
    if (const char* value = std::getenv(setting.Name)) environment.emplace_back(setting.Name, value);
  }
  return ReadClientSettings(environment, DefaultNetrcPath());
}
