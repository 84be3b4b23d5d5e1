/*
 * Turns number texts into 32-bit integers through one shared parser, ParseNumber, which yields a
 * magnitude and a sign or nothing. The two public functions differ in whether they admit a minus
 * and in the range they then accept. Both return 0 on failure, so a caller cannot tell a bad text
 * from a written zero.
 */
#include "server/runtime/number_text.h"

#include <optional>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every base, so the check against the base also rejects bytes that are no digit.
  return 99;
}

// The magnitude and sign of a number text in the runtime's forms, or
// nothing when the text is not wholly such a number.
struct TParsedNumber {
  uint64_t Magnitude;
  bool Negative;
};

std::optional<TParsedNumber> ParseNumber(std::string_view text, bool allow_minus) {
  constexpr size_t kMaxTextLength = 255;
  if (text.empty() || text.size() > kMaxTextLength) return std::nullopt;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || (allow_minus && text[i] == '-'))) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  const std::string_view rest = text.substr(i);
  if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X") {
    base = 16;
    i += 2;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == '&' || rest[0] == '%')) {
    base = rest[0] == '$' ? 16 : rest[0] == '&' ? 8 : 2;
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) return std::nullopt;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the next multiplication starts below 2^32 and cannot overflow
    // 64 bits.
    if (magnitude > UINT32_MAX) return std::nullopt;
  }
  return TParsedNumber{magnitude, negative};
}

}  // namespace

uint32_t TextToUInt32(std::string_view text) {
  const std::optional<TParsedNumber> number = ParseNumber(text, false);
  return number ? static_cast<uint32_t>(number->Magnitude) : 0;
}

int32_t TextToInt32(std::string_view text) {
  const std::optional<TParsedNumber> number = ParseNumber(text, true);
  if (!number) return 0;
  if (number->Negative) {
    constexpr uint64_t kLargestNegative = uint64_t{1} << 31;
    // 2147483648 is allowed here, as its negative is INT32_MIN; the negation runs in 64 bits
    // because int32 cannot hold the positive value.
    if (number->Magnitude > kLargestNegative) return 0;
    return static_cast<int32_t>(-static_cast<int64_t>(number->Magnitude));
  }
  return number->Magnitude <= INT32_MAX ? static_cast<int32_t>(number->Magnitude) : 0;
}
