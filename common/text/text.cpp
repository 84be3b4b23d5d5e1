#include "common/text/text.h"

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Changes only a to z; other bytes, including those of multi-byte UTF-8 characters, pass unchanged
// whatever the locale.
char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Knuth-Morris-Pratt failure table: for each prefix of `needle`, the length
// of its longest proper border.
std::vector<size_t> BorderTable(std::string_view needle) {
  // For "abab" the table is 0, 0, 1, 2: after all four bytes, the last two are again the start of
  // the needle.
  std::vector<size_t> border(needle.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  return border;
}

}  // namespace

// Returns the first match at or after `from`, as a position in the whole haystack. An empty needle
// matches at `from` itself, even at the very end.
size_t FindBytes(std::string_view haystack, std::string_view needle, size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  if (needle.size() == 1) {
    const void* hit = std::memchr(haystack.data() + from, needle[0], haystack.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
  }
  // The table lets the search go on after a mismatch without stepping back in the haystack.
  // Looking for "aab" in "aaab", the third a fails against b, the match falls back from 2 to 1 and
  // grows to 2 again, and the b completes it at position 1.
  const std::vector<size_t> border = BorderTable(needle);
  size_t matched = 0;
  for (size_t i = from; i < haystack.size(); ++i) {
    if (matched == 0) {
      // Nothing matched yet: skip straight to the next candidate first byte.
      const void* hit = std::memchr(haystack.data() + i, needle[0], haystack.size() - i);
      if (hit == nullptr) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(hit) - haystack.data());
    }
    while (matched > 0 && haystack[i] != needle[matched]) matched = border[matched - 1];
    if (haystack[i] == needle[matched]) ++matched;
    if (matched == needle.size()) return i + 1 - needle.size();
  }
  return std::string_view::npos;
}

// Gives one piece more than there are separators, empty ones included: "a,,b," splits at "," into
// "a", "", "b" and "". An empty separator leaves the text whole, and an empty text gives one empty
// piece.
TStrArray SplitText(std::string_view text, std::string_view separator) {
  TStrArray pieces;
  size_t start = 0;
  if (!separator.empty()) {
    for (size_t hit = FindBytes(text, separator); hit != std::string_view::npos;
         hit = FindBytes(text, separator, start)) {
      pieces.emplace_back(text.substr(start, hit - start));
      start = hit + separator.size();
    }
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string TrimBlanksLeft(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  return std::string(text.substr(first));
}

std::string TrimBlanksRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string TrimBlanks(std::string_view text) { return TrimBlanksRight(TrimBlanksLeft(text)); }

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperByte(c);
  return result;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerByte(c);
  return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  }
  return true;
}

std::string ReplaceText(std::string_view text, std::string_view old_text, std::string_view new_text,
                        TReplaceFlags flags) {
  // An empty search text would match everywhere without moving `start` forward, so it replaces
  // nothing.
  if (old_text.empty()) return std::string(text);
  std::string search_text;
  std::string search_old;
  std::string_view haystack = text;
  std::string_view needle = old_text;
  // The search runs on upper-cased copies, while the output is cut from `text`, so the parts
  // between hits keep their case.
  if (HasFlag(flags, TReplaceFlags::IgnoreCase)) {
    search_text = AsciiUpper(text);
    search_old = AsciiUpper(old_text);
    haystack = search_text;
    needle = search_old;
  }
  std::string result;
  size_t start = 0;
  for (size_t hit = FindBytes(haystack, needle); hit != std::string_view::npos;
       hit = FindBytes(haystack, needle, start)) {
    result.append(text.substr(start, hit - start));
    result.append(new_text);
    // Continues behind the replaced part of the source, so inserted text is never searched:
    // replacing "a" by "aa" in "aba" gives "aabaa" and ends.
    start = hit + needle.size();
    if (!HasFlag(flags, TReplaceFlags::AllOccurrences)) break;
  }
  result.append(text.substr(start));
  return result;
}

// Takes digits only: no sign, no blanks, not empty. Leading zeros are fine.
std::optional<uint32_t> DecimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
    // 4294967295 passes and 4294967296 does not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string IntToText(int32_t value) { return std::to_string(value); }

std::string EscapedBytes(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (byte == '"' || byte == '\\') {
      shown += '\\';
      shown += byte;
    } else if (code < ' ' || code >= 0x7F) {
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xF];
    } else {
      shown += byte;
    }
  }
  return shown;
}

// Keeps the final separator, so a file name can be appended directly: "a/b.txt" gives "a/" and
// "C:x" gives "C:". Without a separator the result is empty.
std::string DirOfPath(std::string_view path) {
  const size_t last = path.find_last_of("/:\\");
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}
