// The response side of the CGI runtime: the header list, the header block
// written exactly once before the first page byte, unbuffered page output
// (every header line, the empty line and every page line is one write on
// descriptor 1), and the error routine.
#pragma once

#include <string_view>

enum class TProblemKind { Error, Warning };

/// Writes the header block unless it went out already; true when it wrote it.
bool SendHeaders();

/// True when a response header has that name, ignoring ASCII case.
bool HeaderExists(std::string_view name);

/// Removes every header of that name (ignoring ASCII case) and returns
/// true; once the block is sent it reports an error and returns false.
bool UnsetHeader(std::string_view name);

/// Gives every header of that name (ignoring ASCII case) the value, or
/// appends the pair, and returns true; once the block is sent it reports
/// an error and returns false.
bool SetHeader(std::string_view name, std::string_view value);

/// Sends the header block if needed, then writes `text` as it stands.
void PageWrite(std::string_view text);

/// PageWrite of `text` and CR LF joined, so that the line is one write.
void PageWriteLine(std::string_view text);

/// One write of all of `text` on descriptor 1; the result is not examined.
void RawWrite(std::string_view text);

/// Counts the problem in ERRORS and, when ShowErrors holds, writes it
/// between two "<br>" lines as "ERR: " or "WARNING: " and the message;
/// ends the program when HaltOnError holds. Returns true.
bool ReportProblem(std::string_view message, TProblemKind kind);

/// ReportProblem(message, error).
bool ReportRuntimeError(std::string_view message);
