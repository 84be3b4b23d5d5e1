// The runtime's own text operations, under the names its programs call them
// by; the work is done by common/text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Position (from 1) of the first occurrence of `sub` in `text`, 0 when
/// none; an empty `sub` is found at 1.
size_t FindSubstr(std::string_view text, std::string_view sub);

/// `text` with every non-overlapping occurrence of `find` (not empty)
/// replaced, left to right; inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);
