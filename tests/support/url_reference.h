// The url-encoded rules read one byte at a time, as plainly as they are
// stated: the second reading that the unit tests and the fuzz target hold the
// runtime's one-pass decoder and pair splitter to.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url_reference {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// "+" is a blank; "%" and two bytes are the byte of the two digits, or "?"
/// when either is not one; a "%" with fewer than two bytes after it is
/// dropped, and the byte after it, if any, stands on its own.
inline std::string Decode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] != '%') {
      decoded += text[i];
    } else if (i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      decoded += high >= 0 && low >= 0 ? static_cast<char>(high * 16 + low) : '?';
      i += 2;
    } else {
      if (i + 1 < text.size() && text[i + 1] != '%') decoded += text[i + 1] == '+' ? ' ' : text[i + 1];
      break;
    }
  }
  return decoded;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// The decoded pairs of `text`: a leading backslash is skipped, a name ends
/// at "=", a value at `value_end`; with `skip_blanks`, blanks after a value
/// end are skipped.
inline Pairs Split(std::string_view text, char value_end, bool skip_blanks) {
  Pairs pairs;
  size_t i = !text.empty() && text[0] == '\\' ? 1 : 0;
  bool after_value = false;
  while (i < text.size()) {
    if (after_value && skip_blanks && text[i] == ' ') {
      ++i;
      continue;
    }
    after_value = false;
    const size_t equals = text.find('=', i);
    if (equals == std::string_view::npos) {
      pairs.emplace_back(Decode(text.substr(i)), "");
      break;
    }
    const size_t end = std::min(text.find(value_end, equals + 1), text.size());
    pairs.emplace_back(Decode(text.substr(i, equals - i)), Decode(text.substr(equals + 1, end - equals - 1)));
    i = end + 1;
    after_value = true;
  }
  return pairs;
}

/// Every text of up to `length` bytes over `alphabet`, shortest first.
inline std::vector<std::string> AllTexts(std::string_view alphabet, size_t length) {
  std::vector<std::string> texts = {""};
  for (size_t begin = 0; begin < texts.size(); ++begin) {
    if (texts[begin].size() == length) continue;
    for (char c : alphabet) texts.push_back(texts[begin] + c);
  }
  return texts;
}

}  // namespace url_reference
