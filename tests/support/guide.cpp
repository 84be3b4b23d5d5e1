/*
 * Cuts marked blocks out of files under KILN_SOURCE_DIR by plain text search, and fills other
 * values into such text.
 */
#include "tests/support/guide.h"

#include "tests/support/process.h"

std::string GuideBlock(const std::string& guide, const std::string& marker) {
  const std::string text = ReadFile(std::string(KILN_SOURCE_DIR) + "/" + guide);
  // The line breaks on both sides let only a whole line match, not a mention of the marker within
  // a sentence.
  const size_t mark = text.find("\n" + marker + "\n");
  if (mark == std::string::npos) return "";
  // The block begins on the line after the marker.
  const size_t fence = mark + marker.size() + 2;
  if (text.compare(fence, 3, "```") != 0) return "";
  const size_t begin = text.find('\n', fence);
  const size_t end = begin == std::string::npos ? begin : text.find("\n```", begin);
  // The count takes in the line break before the closing fence, so a block that isn't empty ends
  // with one.
  return end == std::string::npos ? "" : text.substr(begin + 1, end - begin);
}

std::string Substituted(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [from, to] : replacements) {
    std::string out;
    size_t at = 0;
    for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
      out.append(text, at, found - at);
      out += to;
      // The search goes on after the match in the old text, so what `to` puts in is not searched
      // again for the same `from`; later pairs do see it.
      at = found + from.size();
    }
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}
