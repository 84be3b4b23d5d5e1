// The streamed answer: when kiln's request carries a stream token, the page
// is written while the compiler runs. Each line of its standard output goes
// out as soon as it is complete, standard error follows once it has ended,
// and the page closes with a line of the stream's own that gives the compile
// status and the run's wall time (see common/wire/compile_form.h). Lines of
// the stream's own begin with the token, which the compiler never sees, so
// that nothing it prints can pass for one. Without a token the answer is the
// classic one: the page after the compiler has ended, the status in a header.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

/// When the request carries a well-formed token: sets the head up for a
/// streamed answer (kStreamHeader, no compile status header, no buffering
/// by a proxy) and returns true. Else changes nothing and returns false.
/// A reader that takes nothing of the page for `stall_seconds` (0: no
/// limit) counts as gone (ClientGone, StreamStalled).
bool StartStreamedAnswer(int stall_seconds);

/// True when this answer streams.
bool AnswerStreams();

/// True once the web server took no more of the streamed page: the client
/// has gone, the compiler's work goes nowhere, and nothing more is written.
bool ClientGone();

/// True when the client counts as gone because it took nothing for the
/// stall limit.
bool StreamStalled();

/// While a run is limited: the moment its time is up. A write of the page
/// waits for the reader no longer than that, keeping what it could not
/// write for later, so that the run's clock goes on (nullopt: no such
/// moment; the stall limit alone bounds the wait).
void StreamRunEnds(std::optional<std::chrono::steady_clock::time_point> end);

/// Ends a streamed answer with its last line; false when the client has
/// gone, then or before. True for a classic answer.
bool EndStreamedAnswer();

/// Tells the compile status: in the status header for a classic answer,
/// in the last line for a streamed one.
void TellCompileStatus(int status);

/// Records the wall time of the compiler's run, for the last line.
void TellRunMilliseconds(long long milliseconds);

/// Adds a piece of a page line, and the line end when `line_ends`, to what
/// goes out with the next StreamPageFlush (or at once, once 64 KiB are
/// held), unless the client has gone (ClientGone).
void StreamPageWrite(std::string_view piece, bool line_ends);

/// Writes `line` and its line end on the page of either answer: for a
/// streamed one through StreamPageWrite, after what it holds, so that the
/// line keeps its place and waits for the reader no longer than the rest.
void AnswerPageLine(std::string_view line);

/// Writes what StreamPageWrite holds: called once the compiler's output at
/// hand has been cut into lines, so that the lines of one read go out in
/// one write, as soon as they came.
void StreamPageFlush();

/// Writes the line "wait N" of the stream's own.
void StreamWaitLine(int ahead);

/// Writes the line "project" of the stream's own.
void StreamProjectWaitLine();

/// Writes the line "busy N" of the stream's own: try again after N seconds.
void StreamBusyLine(int retry_seconds);

/// Writes the keep-alive line once the page has been silent for
/// kKeepAliveMilliseconds (common/wire/stream_line.h), unless a line is open (part of a long line went
/// out): the stream's lines begin at a line start.
void KeepAliveIfDue();
