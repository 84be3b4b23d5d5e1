// The settings and the state variables: a setting read by name, a state
// variable set and read by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The upload_max_size setting as InitRuntimeState sets it: the largest
/// request body, in mebibytes.
inline constexpr std::string_view kDefaultUploadMaxSize = "20";

/// The first setting named `name` ignoring ASCII case, or "".
std::string GetSetting(std::string_view name);

/// Updates every state variable of that name (ignoring case), or appends it.
void SetStateVar(std::string_view name, std::string_view value);

/// The first state variable named exactly `name`, read by TextToInt32; 0
/// when absent or not a number.
int32_t GetStateVarInt(std::string_view name);
