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
    if (code <= ' ' || code >= 0x7F || byte == '=' || byte == '"' || byte == '\\') return true;
  }
  return false;
}

void AppendValue(std::string& line, std::string_view value) {
  if (!NeedsQuotes(value)) {
    line += value;
    return;
  }
  line += '"';
  line += EscapedBytes(value);
  line += '"';
}

void AppendPair(std::string& line, std::string_view key, std::string_view value) {
  if (!line.empty()) line += ' ';
  line += key;
  line += '=';
  AppendValue(line, value);
}

std::string UtcTime(const timespec& now) {
  tm parts = {};
  gmtime_r(&now.tv_sec, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                now.tv_nsec / 1'000'000);
  return text;
}

}  // namespace

std::string CompileLogLine(const TCompileRecord& record, const timespec& now) {
  std::string line;
  AppendPair(line, "time", UtcTime(now));
  AppendPair(line, "remote_addr", record.RemoteAddr);
  AppendPair(line, "remote_user", record.RemoteUser);
  AppendPair(line, "source", record.Source);
  AppendPair(line, "arguments", std::to_string(record.Arguments));
  AppendPair(line, "outcome", record.Outcome);
  AppendPair(line, "status", record.Status);
  AppendPair(line, "wall_ms", std::to_string(record.WallMs));
  AppendPair(line, "queue_ms", std::to_string(record.QueueMs));
  AppendPair(line, "max_rss_kib", std::to_string(record.MaxRssKib));
  AppendPair(line, "output_bytes", std::to_string(record.OutputBytes));
  line += '\n';
  return line;
}

bool AppendCompileLog(const std::string& path, std::string_view line) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Non-blocking, so that a FIFO put in the log's place cannot hold kilnserv.
  const TUniqueFd fd(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640));
  if (!fd.Valid()) return false;
  // One write of the whole line: appends to a file do not mix.
  const ssize_t written = write(fd.Get(), line.data(), line.size());
  return written == static_cast<ssize_t>(line.size());
}
