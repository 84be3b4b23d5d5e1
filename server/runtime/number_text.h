// The runtime's numbers written as text: decimal, hexadecimal, octal or
// binary, as the request's lengths, the settings and the state variables
// carry them.
#pragma once

#include <cstdint>
#include <string_view>

/// Reads an unsigned 32-bit number: leading blanks, an optional "+", then
/// digits in base 10, or after "$"/"0x"/"0X" base 16, "&" base 8, "%" base 2.
/// Anything else, 256 characters or more, or overflow gives 0.
uint32_t TextToUInt32(std::string_view text);
/// The same forms, also with a leading "-"; outside the int32 range gives 0.
int32_t TextToInt32(std::string_view text);
