#include "server/compile/streamed_answer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "common/text/text.h"
#include "common/wire/compile_form.h"
#include "server/runtime/runtime.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::string_view kLineEnd = "\r\n";

// The token of a streamed answer, "" for a classic one.
std::string Token;
std::string Status(kRefusedStatus);
long long RunMilliseconds = 0;
TClock::time_point LastWrite;
bool LineOpen = false;
bool Gone = false;  // the web server took no more
std::string Held;   // page bytes not yet written
constexpr size_t kHeldBound = 64 << 10;

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A token is written to the page as it stands: only hexadecimal digits, so
// that it can neither end a line nor say anything else.
bool WellFormedToken(std::string_view token) {
  if (token.size() < kStreamTokenMinDigits || token.size() > kStreamTokenMaxDigits) return false;
  for (const char c : token) {
    if (!IsLowerHexDigit(c)) return false;
  }
  return true;
}

// Writes all of `bytes` on descriptor 1; a web server that takes no more
// has dropped the client, and nothing is written after that.
void WriteToClient(std::string_view bytes) {
  if (Gone) return;
  if (!HeadersSent) SendHeaders();
  while (!bytes.empty()) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      Gone = true;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  LastWrite = TClock::now();
}

void WriteOwnLine(std::string_view word, std::string_view rest) {
  StreamPageFlush();  // the page's lines so far come first
  std::string line = Token;
  line.append(" ").append(word);
  if (!rest.empty()) line.append(" ").append(rest);
  line.append(kLineEnd);
  WriteToClient(line);
}

}  // namespace

bool StartStreamedAnswer() {
  const std::string token = FindRequestVar(kStreamTokenField);
  if (!WellFormedToken(token)) return false;
  Token = token;
  UnsetHeader(kCompileStatusHeader);
  SetHeader(kStreamHeader, kStreamVersion);
  // nginx would otherwise gather the page before passing it on.
  SetHeader("X-Accel-Buffering", "no");
  // A write to a web server that has gone must fail, not end kilnserv by
  // a signal before it has ended the compiler.
  std::signal(SIGPIPE, SIG_IGN);
  LastWrite = TClock::now();
  return true;
}

bool AnswerStreams() { return !Token.empty(); }

bool ClientGone() { return Gone; }

bool EndStreamedAnswer() {
  if (!AnswerStreams()) return true;
  const std::string rest = Status + " " + std::to_string(RunMilliseconds);
  // A line left open (a refusal never leaves one) is ended first, so that
  // the last line begins at a line start.
  if (LineOpen) StreamPageWrite("", true);
  WriteOwnLine(kStreamEndWord, rest);
  return !Gone;
}

void TellCompileStatus(int status) {
  if (AnswerStreams()) {
    Status = IntToText(status);
  } else {
    SetHeader(kCompileStatusHeader, IntToText(status));
  }
}

void TellRunMilliseconds(long long milliseconds) { RunMilliseconds = milliseconds; }

void StreamPageWrite(std::string_view piece, bool line_ends) {
  Held.append(piece);
  if (line_ends) Held.append(kLineEnd);
  LineOpen = !line_ends;
  if (Held.size() >= kHeldBound) StreamPageFlush();
}

void StreamPageFlush() {
  if (Held.empty()) return;
  WriteToClient(Held);
  Held.clear();
}

void StreamWaitLine(int ahead) { WriteOwnLine(kStreamWaitWord, IntToText(ahead)); }

void StreamProjectWaitLine() { WriteOwnLine(kStreamProjectWaitWord, ""); }

void StreamBusyLine(int retry_seconds) { WriteOwnLine(kStreamBusyWord, IntToText(retry_seconds)); }

void KeepAliveIfDue() {
  if (LineOpen || TClock::now() - LastWrite < std::chrono::milliseconds(kKeepAliveMilliseconds)) return;
  WriteOwnLine(kStreamAliveWord, "");
}
