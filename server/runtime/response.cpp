#include "server/runtime/response.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/text/text.h"
#include "server/runtime/cookies.h"
#include "server/runtime/runtime_globals.h"
#include "server/runtime/runtime_state.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Gives false for the caller to return as its own result; the report may end the program first
// when ShowErrors and HaltOnError hold.
bool RefuseAfterHeaders(std::string_view operation) {
  ReportRuntimeError(std::string(operation) + ": no effect, header already sent");
  return false;
}

}  // namespace

void RawWrite(std::string_view text) {
  [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
}

bool SendHeaders() {
  if (HeadersSent) return false;
  InitCookies();
  for (const TWebVariable& header : HeaderVars) {
    std::string line;
    line.append(header.name).append(": ").append(header.value).append(kLineEnd);
    RawWrite(line);
  }
  RawWrite(kLineEnd);
  HeadersSent = true;
  SetStateVar("HEADERS_SENT", "TRUE");
  return true;
}

bool HeaderExists(std::string_view name) {
  for (const TWebVariable& header : HeaderVars) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return true;
  }
  return false;
}

bool UnsetHeader(std::string_view name) {
  if (HeadersSent) return RefuseAfterHeaders("UnsetHeader");
  TWebVariables kept;
  for (const TWebVariable& header : HeaderVars) {
    if (!EqualsIgnoringAsciiCase(header.name, name)) kept.push_back(header);
  }
  HeaderVars = std::move(kept);
  return true;
}

bool SetHeader(std::string_view name, std::string_view value) {
  if (HeadersSent) return RefuseAfterHeaders("SetHeader");
  if (!WebVarUpdate(HeaderVars, name, value, true)) {
    HeaderVars.push_back({name, value});
  }
  return true;
}

void PageWrite(std::string_view text) {
  if (!HeadersSent) SendHeaders();
  RawWrite(text);
}

void PageWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text);
  line.append(kLineEnd);
  PageWrite(line);
}

bool ReportProblem(std::string_view message, TProblemKind kind) {
  // Counted before ShowErrors is looked at, so that hidden problems count too.
  SetStateVar("ERRORS", IntToText(GetStateVarInt("ERRORS") + 1));
  if (!ShowErrors) return true;
  // The message goes out unencoded, so the header would mislead the client. Once the block is
  // sent, UnsetHeader would report a problem of its own and come back here.
  if (!HeadersSent && HeaderExists("Content-Encoding")) UnsetHeader("Content-Encoding");
  if (!HeadersSent) SendHeaders();
  PageWriteLine("<br>");
  PageWriteLine((kind == TProblemKind::Error ? "ERR: " : "WARNING: ") + std::string(message));
  PageWriteLine("<br>");
  // Functions registered with atexit still run here, RuntimeShutdown among them after
  // RuntimeStartup.
  if (HaltOnError) std::exit(0);
  return true;
}

bool ReportRuntimeError(std::string_view message) { return ReportProblem(message, TProblemKind::Error); }
