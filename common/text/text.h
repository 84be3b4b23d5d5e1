// Text utilities shared by kiln and kilnserv: byte strings in, new byte
// strings out. No character set is assumed; nothing is converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A growable array of byte strings, indexed from 0.
using TStrArray = std::vector<std::string>;
using StrArray = TStrArray;

/// Flags of ReplaceText, combined with "|"; None replaces the first
/// occurrence, matching bytes exactly.
enum class TReplaceFlags : unsigned {
  None = 0,
  AllOccurrences = 1u << 0,
  IgnoreCase = 1u << 1,
};

constexpr TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) {
  return static_cast<TReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

/// True when `flags` holds `flag`.
constexpr bool HasFlag(TReplaceFlags flags, TReplaceFlags flag) {
  return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

/// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Position of the first occurrence of `needle` in `haystack` at or after
/// `from`, or std::string_view::npos. Linear in the size of both (an empty
/// needle is found at `from`).
size_t FindBytes(std::string_view haystack, std::string_view needle, size_t from = 0);

/// The pieces of `text` between occurrences of `separator`; always at least
/// one piece. An empty separator never occurs.
TStrArray SplitText(std::string_view text, std::string_view separator);

/// `text` without leading blanks (space and tab only).
std::string TrimBlanksLeft(std::string_view text);
/// `text` without trailing blanks (space and tab only).
std::string TrimBlanksRight(std::string_view text);
/// `text` without leading and trailing blanks.
std::string TrimBlanks(std::string_view text);

/// Copy of `text` with only the bytes a-z turned into A-Z.
std::string AsciiUpper(std::string_view text);
/// Copy of `text` with only the bytes A-Z turned into a-z.
std::string AsciiLower(std::string_view text);
/// True when both texts are equal after AsciiUpper.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// `text` with the first (or, with AllOccurrences, every) occurrence of
/// `old_text` replaced by `new_text`; IgnoreCase matches after AsciiUpper.
/// An empty `old_text` is never found.
std::string ReplaceText(std::string_view text, std::string_view old_text, std::string_view new_text,
                        TReplaceFlags flags);

/// The value of `text` when it is wholly decimal digits (at least one) and
/// fits in 32 bits unsigned; nothing otherwise.
std::optional<uint32_t> DecimalValue(std::string_view text);

/// `text` as a line can show it: '"' and '\\' behind a '\\', every control
/// byte and every byte from 0x7F as \\xHH (lower-case hex), so that it never
/// holds a line end nor a byte a reader may take for something else.
std::string EscapedBytes(std::string_view text);

/// Decimal text of `value`, with a leading "-" when negative.
std::string IntToText(int32_t value);

/// The leading part of `path` up to and including its last "/", ":" or "\";
/// empty when it holds none of them.
std::string DirOfPath(std::string_view path);
