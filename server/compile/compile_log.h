// The compile log: one line per request that kilnserv served, in logfmt
// (key=value pairs separated by a blank, a value quoted when it needs to
// be), appended to the log file with a single write so that the lines of
// requests served at the same time never mix. A line tells who asked,
// which file, how it ended and what it cost; it holds no argument text.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "server/compile/outcome.h"

/// What one request came to.
struct TCompileRecord {
  std::string RemoteAddr;
  std::string RemoteUser;
  std::string Source;                // the real path of the file to compile; "" when it has none
  size_t Arguments = 0;              // how many compiler arguments the request carried
  TOutcome Outcome = TOutcome::Ran;  // ran, or why not, or why kilnserv ended the run
  std::string Status = "255";        // the compile status that the response carried
  long WallMs = 0;                   // from kilnserv's start to the end of its page
  long QueueMs = 0;                  // waiting for a compile slot
  long MaxRssKib = 0;                // the largest resident size of the compiler's processes
  size_t OutputBytes = 0;            // what the compiler wrote, both streams
};

/// The milliseconds from `start` to now, as the record counts its times.
inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

/// The longest log line, its line feed included: a request names its file
/// to compile, and a path of a few KiB must not make every line of a flood
/// of refusals that long.
inline constexpr size_t kLongestLogLine = 1024;

/// The most that remote_addr and remote_user each take of a line, as
/// written (quotes included).
inline constexpr size_t kLongestLoggedName = 64;

/// What ends a value cut short, inside its quotes.
inline constexpr std::string_view kCutMark = "...";

/// The record as one log line, ending in a line feed, stamped with `now`
/// (UTC, ISO 8601 with milliseconds). A value is quoted when it is empty
/// or holds a blank, "=" or '"'; inside quotes '"' and '\' are escaped,
/// and every control byte and every byte from 0x7F as \xHH, so that a
/// line never holds a line end. remote_addr and remote_user are cut at
/// kLongestLoggedName bytes as written, and the source at what the line's
/// other pairs leave of kLongestLogLine: a cut value is quoted and ends in
/// kCutMark before its closing quote, and no escaped byte is cut in two.
std::string CompileLogLine(const TCompileRecord& record, const timespec& now);

/// Appends `line` to the file `path` (made with mode 0640 when missing)
/// with one write; false when the file cannot be opened or the write is
/// short. Nothing else comes of a failure.
bool AppendCompileLog(const std::string& path, std::string_view line);
