#include "server/runtime/multipart.h"

#include <algorithm>

#include "common/text/text.h"
#include "server/runtime/field_cap.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/web_vars.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Where a part's data start (from 0): behind its first blank line, or at
// its fourth byte when it has none.
size_t DataStart(std::string_view part) {
  const size_t blank_line = FindBytes(part, "\r\n\r\n");
  return blank_line == std::string_view::npos ? 3 : blank_line + 4;
}

// The part's data: from their start up to, not including, the CR that the
// splitting left as the part's last byte.
std::string_view PartData(std::string_view part) {
  const size_t start = DataStart(part);
  if (start + 1 >= part.size()) return std::string_view();
  return part.substr(start, part.size() - 1 - start);
}

void AddPart(std::string_view part, TRequestRecord& record) {
  if (!RoomForRequestField(record)) return;
  size_t position = 1;
  const std::string first_line = ReadPartLine(part, position);
  const TPartHeaderFields disposition = SplitHeaderLine(first_line);
  const std::string_view data = PartData(part);
  if (FindBytes(first_line, "filename") == std::string_view::npos) {
    WebVarAdd(record.Vars, disposition[3], data);
    return;
  }
  TWebUpFile file;
  file.Name = disposition[3];
  file.FileName = disposition[5];
  file.ContentType = SplitHeaderLine(ReadPartLine(part, position))[1];
  file.Data = data;
  file.Size = static_cast<int32_t>(data.size());
  record.Files.push_back(std::move(file));
}

}  // namespace

std::string GetBoundary(std::string_view content_type) {
  const size_t equals = content_type.find('=');
  std::string_view candidate =
      equals == std::string_view::npos ? content_type : content_type.substr(equals + 1);
  if (!candidate.empty() && candidate.front() == '"') {
    candidate.remove_prefix(1);
    if (!candidate.empty()) candidate.remove_suffix(1);
  }
  return std::string(candidate);
}

void SplitParts(std::string_view body, std::string_view boundary,
                const std::function<void(std::string_view part)>& visit) {
  const std::string delimiter = "--" + std::string(boundary) + std::string(kCrLf);
  const std::string closing_mark = "--" + std::string(boundary) + "--";
  const size_t closing = FindBytes(body, closing_mark);
  if (closing == std::string_view::npos) return;
  body = body.substr(0, closing);
  // The opening delimiter is taken on trust: its bytes are skipped, not compared.
  body.remove_prefix(std::min(body.size(), delimiter.size()));
  size_t start = 0;
  while (start < body.size()) {
    const size_t next = FindBytes(body, delimiter, start);
    const size_t end = next == std::string_view::npos ? body.size() : next;
    // Leave out the LF of the CR LF before the delimiter; keep its CR.
    visit(body.substr(start, end > start ? end - start - 1 : 0));
    if (next == std::string_view::npos) break;
    start = next + delimiter.size();
  }
}

std::string ReadPartLine(std::string_view part, size_t& position) {
  const size_t from = position - 1;
  if (from >= part.size()) {
    position = part.size() + 1;
    return std::string();
  }
  const size_t stop = part.find_first_of("\r\n", from);
  if (stop == std::string_view::npos) {
    position = part.size() + 1;
    return std::string(part.substr(from));
  }
  position = stop + 3;  // one CR LF pair is passed over
  return std::string(part.substr(from, stop - from));
}

TPartHeaderFields SplitHeaderLine(std::string_view line) {
  TPartHeaderFields fields;
  size_t field = 0;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ':' || c == ';' || c == '=')) {
      ++field;
    } else if (!quoted && c == ' ') {
      // blanks outside quotes separate nothing and are dropped
    } else if (field < fields.size()) {
      fields[field] += c;
    }
  }
  return fields;
}

void ParseMultipart(std::string_view body, std::string_view content_type, TRequestRecord& record) {
  // Part by part, without a list of them: a body of many tiny parts,
  // most of them past the field cap, costs no memory for the parts.
  SplitParts(body, GetBoundary(content_type), [&record](std::string_view part) { AddPart(part, record); });
}

void ParseMultipart(std::string_view body, std::string_view content_type) {
  FillRequestGlobals(
      [body, content_type](TRequestRecord& record) { ParseMultipart(body, content_type, record); });
}
