#include "client/http/response_head.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/text/text.h"

namespace {

std::string WithoutPrefix(std::string text, std::string_view prefix) {
  if (std::string_view(text).substr(0, prefix.size()) == prefix) text.erase(0, prefix.size());
  return text;
}

// The next line of the head, charged with its line end to `budget` (the
// head bytes still allowed); nothing once it passes kHeadLineLimit or the
// budget. Read in pieces, so a line that is too long costs no more than
// the limit. The empty line that ends the head always fits.
std::optional<std::string> ReadHeadLine(TLineReader& lines, size_t& budget) {
  const size_t limit = std::min(kHeadLineLimit, budget - std::min<size_t>(budget, 2));
  std::string line;
  for (bool complete = false; !complete;) {
    complete = lines.ReadLinePiece(line);
    if (line.size() > limit) return std::nullopt;
  }
  budget -= std::min(budget, line.size() + 2);
  return line;
}

}  // namespace

bool ReadResponseHead(TLineReader& lines, std::string& status_text, THTTPHeaders& headers) {
  size_t budget = kHeadLimit;
  std::optional<std::string> status = ReadHeadLine(lines, budget);
  if (!status) return false;
  status_text = WithoutPrefix(WithoutPrefix(std::move(*status), "HTTP/1.0 "), "HTTP/1.1 ");
  while (!lines.AtEnd()) {
    const std::optional<std::string> line = ReadHeadLine(lines, budget);
    if (!line) return false;
    if (line->empty()) break;
    const size_t colon = line->find(':');
    const std::string_view name = std::string_view(*line).substr(0, colon);
    const std::string_view value =
        colon == std::string::npos ? std::string_view() : std::string_view(*line).substr(colon + 1);
    headers.push_back({TrimBlanks(name), TrimBlanks(value)});
  }
  return true;
}
