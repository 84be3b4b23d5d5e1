#include "server/compile/streamed_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <string>

#include "common/text/text.h"
#include "common/wire/compile_form.h"
#include "common/wire/stream_line.h"
#include "server/compile/poll_time.h"
#include "server/runtime/request_vars.h"
#include "server/runtime/response.h"
#include "server/runtime/runtime_globals.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::string_view kLineEnd = "\r\n";

// The token of a streamed answer, "" for a classic one.
std::string Token;
int Status = CompileStatusFromHeader(kRefusedStatus);
long long RunMilliseconds = 0;
TClock::time_point LastWrite;
bool LineOpen = false;
bool Gone = false;     // the web server took no more
bool Stalled = false;  // ... of what it was given for the stall limit
std::string Held;      // page bytes not yet written
constexpr size_t kHeldBound = 64 << 10;
TClock::duration StallLimit = TClock::duration::zero();  // zero: none
std::optional<TClock::time_point> RunEnd;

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

// While it lives, writes on descriptor 1 return at once instead of waiting
// for the reader; the descriptor is this process's own pipe or socket end.
class TNonBlockingOutput {
 public:
  TNonBlockingOutput() : flags_(fcntl(STDOUT_FILENO, F_GETFL)) {
    if (flags_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~TNonBlockingOutput() {
    if (flags_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, flags_);
  }
  TNonBlockingOutput(const TNonBlockingOutput&) = delete;
  TNonBlockingOutput& operator=(const TNonBlockingOutput&) = delete;

 private:
  int flags_;
};

// Writes what Held holds on descriptor 1, waiting for the reader while it
// takes something within the stall limit, and not past the run's end: what
// is left then stays held. A web server that takes no more, or nothing for
// the stall limit, has dropped the client, and nothing is written after that.
void WriteHeld() {
  if (Gone) Held.clear();
  if (Held.empty()) return;
  if (!HeadersSent) SendHeaders();
  const TNonBlockingOutput non_blocking;
  size_t written = 0;
  auto last_taken = TClock::now();
  while (written < Held.size()) {
    const ssize_t wrote = write(STDOUT_FILENO, Held.data() + written, Held.size() - written);
    if (wrote > 0) {
      written += static_cast<size_t>(wrote);
      last_taken = LastWrite = TClock::now();
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) {
      const bool stall_limited = StallLimit != TClock::duration::zero();
      const TClock::time_point stall_end = last_taken + StallLimit;
      if (stall_limited && TClock::now() >= stall_end) {
        Gone = Stalled = true;
        break;
      }
      if (RunEnd && TClock::now() >= *RunEnd) break;  // the run's clock goes on; the rest waits
      TClock::time_point until = stall_limited ? stall_end : TClock::time_point::max();
      if (RunEnd) until = std::min(until, *RunEnd);
      pollfd output = {STDOUT_FILENO, POLLOUT, 0};
      poll(&output, 1, until == TClock::time_point::max() ? -1 : MillisecondsUntil(until));
      continue;
    }
    Gone = true;
    break;
  }
  Held.erase(0, written);
  if (Gone) Held.clear();
}

void WriteOwnLine(const TStreamLine& line) {
  // After the page's lines so far, which may still be held.
  Held.append(FormatStreamLine(Token, line)).append(kLineEnd);
  WriteHeld();
}

// The run's wall time as the last line carries it.
uint32_t LineMilliseconds(long long milliseconds) {
  return static_cast<uint32_t>(std::clamp<long long>(milliseconds, 0, UINT32_MAX));
}

}  // namespace

bool StartStreamedAnswer(int stall_seconds) {
  const std::string token = FindRequestVar(kStreamTokenField);
  if (!WellFormedToken(token)) return false;
  Token = token;
  StallLimit = std::chrono::seconds(stall_seconds);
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

bool StreamStalled() { return Stalled; }

void StreamRunEnds(std::optional<TClock::time_point> end) { RunEnd = end; }

bool EndStreamedAnswer() {
  if (!AnswerStreams()) return true;
  // A line left open (a refusal never leaves one) is ended first, so that
  // the last line begins at a line start.
  if (LineOpen) StreamPageWrite("", true);
  WriteOwnLine(
      {.Kind = TStreamLineKind::End, .Status = Status, .Milliseconds = LineMilliseconds(RunMilliseconds)});
  return !Gone;
}

void TellCompileStatus(int status) {
  if (AnswerStreams()) {
    Status = status;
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

void StreamPageFlush() { WriteHeld(); }

void AnswerPageLine(std::string_view line) {
  if (!AnswerStreams()) return PageWriteLine(line);
  StreamPageWrite(line, true);
  StreamPageFlush();
}

void StreamWaitLine(int ahead) {
  WriteOwnLine({.Kind = TStreamLineKind::Wait, .Count = static_cast<uint32_t>(std::max(ahead, 0))});
}

void StreamProjectWaitLine() { WriteOwnLine({.Kind = TStreamLineKind::ProjectWait}); }

void StreamBusyLine(int retry_seconds) {
  WriteOwnLine({.Kind = TStreamLineKind::Busy, .Count = static_cast<uint32_t>(std::max(retry_seconds, 0))});
}

void KeepAliveIfDue() {
  if (LineOpen || TClock::now() - LastWrite < std::chrono::milliseconds(kKeepAliveMilliseconds)) return;
  WriteOwnLine({.Kind = TStreamLineKind::Alive});
}
