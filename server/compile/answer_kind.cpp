#include "server/compile/answer_kind.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/text/text.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/response.h"

namespace {

class TClassicAnswer final : public TAnswerKind {
 public:
  TSlotWaitNotice WaitNotice() const override { return {}; }

  void WriteBusy(std::string_view line, int retry_seconds) const override {
    SetHeader("Status", "503 Service Unavailable");
    SetHeader("Retry-After", IntToText(retry_seconds));
    AnswerPageLine(line);
  }

  TRelayLineSplitter PageLines() const override {
    return TRelayLineSplitter([](std::string_view piece, bool line_ends) {
      if (line_ends) {
        PageWriteLine(piece);
      } else {
        PageWrite(piece);
      }
    });
  }

  TRunResult Finish(TCompilerRunner& runner, const TRunBounds& bounds, TRelayLineSplitter&,
                    size_t&) const override {
    return runner.Finish(bounds, nullptr);
  }
};

// The notice of a streamed answer's waiting: the wait for the project once,
// the wait for a slot as its count changes, at most once a second.
TSlotWaitNotice StreamedWaitNotice() {
  struct TTold {
    bool Project = false;
    int Ahead = -1;
    std::chrono::steady_clock::time_point At;
  };
  return [told = TTold()](TWaitKind kind, int ahead) mutable {
    const auto now = std::chrono::steady_clock::now();
    if (kind == TWaitKind::Project && !told.Project) {
      StreamProjectWaitLine();
      told.Project = true;
    } else if (kind == TWaitKind::Slot && ahead != told.Ahead && now - told.At >= std::chrono::seconds(1)) {
      StreamWaitLine(ahead);
      told.Ahead = ahead;
      told.At = now;
    }
    KeepAliveIfDue();
    return !ClientGone();
  };
}

class TStreamedAnswer final : public TAnswerKind {
 public:
  TSlotWaitNotice WaitNotice() const override { return StreamedWaitNotice(); }

  // The head went out already: the stream's own line tells it.
  void WriteBusy(std::string_view line, int retry_seconds) const override {
    AnswerPageLine(line);
    StreamBusyLine(retry_seconds);
  }

  TRelayLineSplitter PageLines() const override { return TRelayLineSplitter(StreamPageWrite); }

  TRunResult Finish(TCompilerRunner& runner, const TRunBounds& bounds, TRelayLineSplitter& live_lines,
                    size_t& live_bytes) const override {
    const TLiveOutput live = {[&live_lines, &live_bytes](std::string_view piece) {
                                live_bytes += piece.size();
                                live_lines.Feed(piece);
                                StreamPageFlush();  // the lines of this read go out at once, in one write
                                return !ClientGone();
                              },
                              [] {
                                KeepAliveIfDue();
                                return !ClientGone();
                              }};
    // The page waits for its reader no longer than the run may last.
    StreamRunEnds(bounds.TimeSeconds > 0
                      ? std::chrono::steady_clock::now() + std::chrono::seconds(bounds.TimeSeconds)
                      : std::optional<std::chrono::steady_clock::time_point>());
    TRunResult result = runner.Finish(bounds, &live);
    StreamRunEnds(std::nullopt);
    // Nothing more goes out: the client has gone, or took nothing for so long that it is as good as gone.
    if (result.Run.Abandoned) result.Refusal = ClientGoneRefusal();
    return result;
  }
};

}  // namespace

const TAnswerKind& ChosenAnswer() {
  static const TClassicAnswer classic;
  static const TStreamedAnswer streamed;
  if (AnswerStreams()) return streamed;
  return classic;
}

TRefusal ClientGoneRefusal() { return {StreamStalled() ? TOutcome::Stalled : TOutcome::ClientGone, ""}; }

void WriteErrorLines(std::string_view text) {
  AnswerPageLine("");
  AnswerPageLine("Error: " + std::string(text));
}
