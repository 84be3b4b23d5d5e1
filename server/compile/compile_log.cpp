#include "server/compile/compile_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/text/text.h"
#include "server/compile/unique_fd.h"

namespace {

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char byte : value) {
    const auto code = static_cast<unsigned char>(byte);
    // A backslash or a byte from 0x7F needs quotes because AppendValue escapes only inside them.
    if (code <= ' ' || code >= 0x7F || byte == '=' || byte == '"' || byte == '\\') return true;
  }
  return false;
}

// `value` as the log writes it in at most `room` bytes: whole when it
// fits, else quoted and cut after the last whole escaped byte that leaves
// room for kCutMark and the closing quote.
std::string LoggedValue(std::string_view value, size_t room) {
  std::string whole(value);
  if (NeedsQuotes(value)) {
    whole = '"';
    whole += EscapedBytes(value);
    whole += '"';
  }
  if (whole.size() <= room) return whole;
  std::string cut = "\"";
  const size_t end = room > kCutMark.size() + 1 ? room - kCutMark.size() - 1 : 1;
  for (const char byte : value) {
    const std::string shown = EscapedBytes(std::string_view(&byte, 1));
    if (cut.size() + shown.size() > end) break;
    cut += shown;
  }
  cut += kCutMark;
  cut += '"';
  return cut;
}

void AppendPair(std::string& line, std::string_view key, std::string_view value,
                size_t room = kLongestLogLine) {
  if (!line.empty()) line += ' ';
  line += key;
  line += '=';
  line += LoggedValue(value, room);
}

std::string UtcTime(const timespec& now) {
  tm parts = {};
  gmtime_r(&now.tv_sec, &parts);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0; the nanoseconds are cut, not rounded, to
  // milliseconds.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                now.tv_nsec / 1'000'000);
  return text;
}

}  // namespace

std::string CompileLogLine(const TCompileRecord& record, const timespec& now) {
  std::string line;
  AppendPair(line, "time", UtcTime(now));
  AppendPair(line, "remote_addr", record.RemoteAddr, kLongestLoggedName);
  AppendPair(line, "remote_user", record.RemoteUser, kLongestLoggedName);
  std::string rest;
  AppendPair(rest, "arguments", std::to_string(record.Arguments));
  AppendPair(rest, "outcome", OutcomeWord(record.Outcome));
  AppendPair(rest, "status", record.Status);
  AppendPair(rest, "wall_ms", std::to_string(record.WallMs));
  AppendPair(rest, "queue_ms", std::to_string(record.QueueMs));
  AppendPair(rest, "max_rss_kib", std::to_string(record.MaxRssKib));
  AppendPair(rest, "output_bytes", std::to_string(record.OutputBytes));
  // The source takes what the other pairs leave of the line.
  constexpr std::string_view kSourceKey = "source";
  // Its key between blanks, "=", the pairs after it, the line feed.
  const size_t taken = line.size() + 1 + kSourceKey.size() + 1 + 1 + rest.size() + 1;
  AppendPair(line, kSourceKey, record.Source, taken < kLongestLogLine ? kLongestLogLine - taken : 0);
  line += ' ';
  line += rest;
  line += '\n';
  return line;
}

bool AppendCompileLog(const std::string& path, std::string_view line) {
  // c_str() would end at a NUL, and open would then use a different, shorter path.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Non-blocking, so that a FIFO put in the log's place cannot hold kilnserv.
  const TUniqueFd fd(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640));
  if (!fd.Valid()) return false;
  // One write of the whole line: appends to a file do not mix.
  const ssize_t written = write(fd.Get(), line.data(), line.size());
  // A failed write gives -1 and also compares unequal. Writing the rest in a second call could put
  // it after another request's line.
  return written == static_cast<ssize_t>(line.size());
}
