/*
 * Finds settings and state variables by walking the global lists from the front, so the first
 * match wins.
 */
#include "server/runtime/runtime_state.h"

#include "common/text/text.h"
#include "server/runtime/number_text.h"
#include "server/runtime/runtime_globals.h"

std::string GetSetting(std::string_view name) {
  for (const TWebVariable& entry : SettingVars) {
    if (EqualsIgnoringAsciiCase(entry.name, name)) return std::string(entry.value);
  }
  return std::string();
}

void SetStateVar(std::string_view name, std::string_view value) {
  if (!WebVarUpdate(StateVars, name, value, true)) WebVarAdd(StateVars, name, value);
}

int32_t GetStateVarInt(std::string_view name) {
  for (const TWebVariable& entry : StateVars) {
    // Case matters here, unlike in GetSetting: "errors" would not find ERRORS and gives 0.
    if (entry.name == name) return TextToInt32(entry.value);
  }
  return 0;
}
