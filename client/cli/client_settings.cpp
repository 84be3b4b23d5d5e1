#include "client/cli/client_settings.h"

#include <algorithm>
#include <cstdlib>

#include "client/cli/netrc.h"
#include "common/text/text.h"

namespace {

constexpr const char* kSettingNames[] = {"KILN_TIMEOUT", "KILN_STREAM", "KILN_NETRC", "KILN_CA_FILE",
                                         "KILN_COMPILER"};

std::optional<std::string_view> Lookup(const TClientEnvironment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string NotEmptyOr(const TClientEnvironment& environment, std::string_view name,
                       std::string_view fallback) {
  const std::optional<std::string_view> value = Lookup(environment, name);
  return std::string(value && !value->empty() ? *value : fallback);
}

int IdleSeconds(const TClientEnvironment& environment) {
  const std::optional<std::string_view> value = Lookup(environment, "KILN_TIMEOUT");
  if (!value) return 0;
  const uint32_t seconds = DecimalValue(TrimBlanks(*value)).value_or(0);
  return static_cast<int>(std::min<uint32_t>(seconds, kMaxIdleSeconds));
}

}  // namespace

TClientSettings ReadClientSettings(const TClientEnvironment& environment, std::string_view default_netrc) {
  TClientSettings settings;
  settings.IdleSeconds = IdleSeconds(environment);
  settings.Stream = Lookup(environment, "KILN_STREAM") != "off";
  settings.NetrcFile = NotEmptyOr(environment, "KILN_NETRC", default_netrc);
  settings.CaFile = NotEmptyOr(environment, "KILN_CA_FILE", "");
  settings.Compiler = NotEmptyOr(environment, "KILN_COMPILER", "");
  return settings;
}

TClientSettings ClientSettingsOfProcess() {
  TClientEnvironment environment;
  for (const char* name : kSettingNames) {
    if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
  }
  return ReadClientSettings(environment, DefaultNetrcPath());
}
