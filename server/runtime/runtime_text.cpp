/*
 * Maps the shared text functions to positions counted from 1.
 */
#include "server/runtime/runtime_text.h"

#include "common/text/text.h"

size_t FindSubstr(std::string_view text, std::string_view sub) {
  const size_t hit = FindBytes(text, sub);
  // Offset 2 becomes 3, which leaves 0 free for no match.
  return hit == std::string_view::npos ? 0 : hit + 1;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  return ReplaceText(text, find, replacement, TReplaceFlags::AllOccurrences);
}
