// kiln's console output: every message and every relayed body line is one
// line on standard output, ending in CR LF on Windows and in LF on Linux.
// Output gathers in a buffer that is sent when it fills, when kiln is about
// to wait for the network (FlushOutput) and at exit: lines show as they
// arrive, yet output that streams fast costs no write per line. On a Windows
// console the UTF-8 bytes show as UTF-8 text; to a file or pipe every byte
// goes unchanged.
#pragma once

#include <string_view>

/// Writes `text` and a line end to standard output.
void WriteLine(std::string_view text);
/// Writes `text`, a part of a line, to standard output.
void WriteText(std::string_view text);
/// Ends the line on standard output.
void WriteLineEnd();

/// Sends what the buffer holds to standard output. A failed write ends
/// kiln at once with status 101 and a message on standard error; when the
/// reader has gone (a closed pipe) it ends quietly, with the same status.
void FlushOutput();

/// Sends what the buffer holds, then writes `line` as a line on standard
/// error: what came before it on standard output shows first.
void WriteErrorLine(std::string_view line);

/// WriteErrorLine of "kiln: " and `message`.
void ShowError(std::string_view message);

/// Prepares standard output and has the buffer sent at exit. Called first
/// thing, so that the last exit handler sends the last output.
void ConsoleStartup();
