// The lines of a streamed answer's own (see compile_form.h for their words):
// kilnserv formats them and kiln parses them, both from here, so that the two
// programs agree on every byte; and the pace that keeps such an answer alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// What a line of the stream's own says.
enum class TStreamLineKind {
  End,          // the last line: the compile status and the run's wall time
  Wait,         // Count requests are ahead for a compile slot
  ProjectWait,  // waiting for another compile of the same project
  Busy,         // no compiler ran: try again after Count seconds
  Alive,        // nothing to say: a keep-alive
  Unknown,      // a word of a later kilnserv, which kiln passes over
};

/// A line of the stream's own, less its token. The numbers a kind does not
/// carry are zero.
struct TStreamLine {
  TStreamLineKind Kind = TStreamLineKind::Alive;
  int Status = 0;             // End: 0 to 255, or -1 when the line's was unreadable
  uint32_t Milliseconds = 0;  // End
  uint32_t Count = 0;         // Wait: requests ahead; Busy: seconds to wait
};

/// How long the streamed page may stay silent before kilnserv writes an
/// Alive line: soon enough that the web server learns of a client that has
/// gone while the compiler still runs.
inline constexpr int kKeepAliveMilliseconds = 500;

/// How long kiln waits on a streamed answer that says nothing before it
/// takes the connection for gone: many keep-alive intervals, so that a
/// loaded server or proxy is not mistaken for a broken connection.
inline constexpr int kStreamIdleSeconds = 60;

/// The start of every line of the stream's own: the token and a blank.
std::string StreamLinePrefix(std::string_view token);

/// The line, without its line end, that tells `line` on the stream of
/// `token`. An Unknown line is written as an Alive one: it says nothing.
std::string FormatStreamLine(std::string_view token, const TStreamLine& line);

/// What `text` (a line without its line end) tells, or nothing when it is
/// not a line of the stream's own of `token` but one of the page.
std::optional<TStreamLine> ParseStreamLine(std::string_view token, std::string_view text);

/// The compile status that `value` carries, in kCompileStatusHeader or the
/// End line: blanks trimmed, a decimal number from 0 to 255; else -1.
int CompileStatusFromHeader(std::string_view value);
