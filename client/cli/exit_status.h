// kiln's exit statuses other than the compiler's own and the socket error
// numbers, for the scripts and editors that run it.
#pragma once

enum class TKilnExitStatus : int {
  Success = 0,
  UsageProblem = 2,
  ConnectionFailed = 3,
  HttpStatus = 4,
  AnswerCut = 100,     // a streamed answer without its last line: as for a connection that broke reading
  OutputFailed = 101,  // as for a failed send: a write that did not go through
};

/// The number the process ends with for `status`.
constexpr int ExitCode(TKilnExitStatus status) { return static_cast<int>(status); }
