// The two kinds of answer to a request: the classic one, whose page goes out
// once the compiler has ended with the compile status in a header, and the
// streamed one (streamed_answer.h), written while the compiler runs. The
// kind is chosen once per request; the run's steps ask it, never which kind
// it is.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/compile/compile_slots.h"
#include "server/compile/compiler_runner.h"
#include "server/compile/relay_line_splitter.h"

class TAnswerKind {
 public:
  virtual ~TAnswerKind() = default;

  /// What the wait for the project's turn and a compile slot tells the
  /// client while it lasts.
  virtual TSlotWaitNotice WaitNotice() const = 0;

  /// The busy answer with `line` on the page: try again after `retry_seconds`.
  virtual void WriteBusy(std::string_view line, int retry_seconds) const = 0;

  /// The writer of the page's relayed lines: each piece of a long line goes
  /// out as it comes.
  virtual TRelayLineSplitter PageLines() const = 0;

  /// runner.Finish with `bounds`; a streamed answer relays each line of
  /// standard output to `live_lines` as soon as it is complete (its bytes
  /// counted in `live_bytes`) and keeps a silent page alive. A run that no
  /// one takes the output of any more ends as the refusal "stalled", or as
  /// "client_gone", which writes nothing more.
  virtual TRunResult Finish(TCompilerRunner& runner, const TRunBounds& bounds, TRelayLineSplitter& live_lines,
                            size_t& live_bytes) const = 0;
};

/// The streamed answer when StartStreamedAnswer took the request, else the
/// classic one.
const TAnswerKind& ChosenAnswer();

/// The refusal of a request whose client has gone: "stalled" when it took
/// nothing for the stall limit, else "client_gone".
TRefusal ClientGoneRefusal();

/// Writes an empty line, then "Error: " and `text`, on the page of either
/// answer.
void WriteErrorLines(std::string_view text);
