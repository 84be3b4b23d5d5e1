// kiln's exit statuses other than the compiler's own and the socket error
// numbers, for the scripts and editors that run it.
#pragma once

/// kiln's exit statuses other than the compiler's own.
enum KilnExitStatus : int {
  kExitSuccess = 0,
  kExitUsageProblem = 2,
  kExitConnectionFailed = 3,
  kExitHttpStatus = 4,
  kExitOutputFailed = 101,  // as for a failed send: a write that did not go through
};
