#include "server/compile/compiler_run.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "server/compile/compile_slots.h"
#include "server/compile/compiler_runner.h"
#include "server/compile/output_store.h"
#include "server/compile/process.h"
#include "server/compile/relay_line_splitter.h"
#include "server/compile/request_checks.h"
#include "server/compile/run_watch.h"
#include "server/compile/streamed_answer.h"

namespace {

using TClock = std::chrono::steady_clock;

// The compiler makes its files with the mask the site asks for (so that
// the developers who share a project's group may replace and delete them),
// else with the one the web server gave kilnserv. kilnserv itself makes no
// file after this but the compile log, whose mode it names.
void ApplyCompilerUmask(int mask) {
  if (mask >= 0) umask(static_cast<mode_t>(mask));
}

// The kernel would cut such an argument short at its zero byte.
std::optional<TRefusal> ZeroByteRefusal(const TStrArray& args) {
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos)
      return TRefusal{TOutcome::ZeroByte, "Argument holds a zero byte"};
  }
  return std::nullopt;
}

// Takes the turn of the project (the folder `project_folder`, -1 for none)
// and a compile slot. When they did not come, the refusal says why: busy,
// a runtime folder that cannot be used, or a client that has gone. The time
// spent waiting goes into `record`.
std::optional<TRefusal> TakeCompileSlot(const TSlotSettings& settings, const TAnswerKind& answer,
                                        TCompileRecord& record, int project_folder, TCompileSlot& slot) {
  const auto start = TClock::now();
  const TSlotOutcome outcome = TakeSlot(settings, slot, answer.WaitNotice(), project_folder);
  record.QueueMs = MillisecondsSince(start);
  switch (outcome) {
    case TSlotOutcome::Taken:
      return std::nullopt;
    case TSlotOutcome::Busy:
      return TRefusal{TOutcome::Busy, "Server busy: " + IntToText(settings.Jobs) + " compilers running"};
    case TSlotOutcome::ProjectBusy:
      return TRefusal{TOutcome::ProjectBusy, "Project busy: another compile of it is running"};
    case TSlotOutcome::Unavailable:
      return TRefusal{TOutcome::RuntimeDir,
                      "Runtime folder not usable for compile slots: ", settings.RuntimeDir};
    case TSlotOutcome::GivenUp:
      break;
  }
  return ClientGoneRefusal();
}

// The first step: the runner chosen, the project's turn and a slot held,
// and the checks that the wait could have undone made again.
std::optional<TRefusal> PrepareRun(const TServerSettings& settings, const TAnswerKind& answer,
                                   TCompileRecord& record, const std::string& path, const TStrArray& args,
                                   std::unique_ptr<TCompilerRunner>& runner, TCompileSlot& slot) {
  if (auto refusal = ZeroByteRefusal(args)) return refusal;
  if (auto refusal = ChooseRunner(settings, path, args, runner)) return refusal;
  if (auto refusal = TakeCompileSlot(settings.Slots, answer, record, runner->Project(), slot)) return refusal;
  if (auto refusal = runner->ProjectMoved()) return refusal;
  // Checked again now that the project's turn is held: no other compile of
  // it can put a FIFO in the file's place from here on.
  return SourceNotRegular(args);
}

// The bounds of the run of a compile in `project` (-1: none).
TRunBounds BoundsOf(const TServerSettings& settings, int project) {
  const TRunLimits& limits = settings.Limits;
  return {limits.TimeSeconds, static_cast<size_t>(limits.OutputMiB) << 20,
          RunWatch(limits.MemoryMiB, project, settings.MinFreeMiB)};
}

// The second step: the compiler started and collected until it has ended.
TRunResult RunToEnd(const TServerSettings& settings, const TAnswerKind& answer, TCompilerRunner& runner,
                    TRelayLineSplitter& live_lines, size_t& live_bytes) {
  ApplyCompilerUmask(settings.Umask);
  if (auto refusal = runner.Start()) return {TCompilerRun(), refusal};
  const auto start = TClock::now();
  TRunResult result = answer.Finish(runner, BoundsOf(settings, runner.Project()), live_lines, live_bytes);
  TellRunMilliseconds(MillisecondsSince(start));
  return result;
}

// What a run that kilnserv ended comes to: its status, the log's outcome
// and the page's last line.
struct TStopReport {
  int Status = 0;
  TOutcome Outcome = TOutcome::Ran;
  std::string Line;
};

std::optional<TStopReport> StopReportOf(TRunStop stop, const TRunLimits& limits) {
  switch (stop) {
    case TRunStop::TimeLimit:
      return TStopReport{kStoppedStatus, TOutcome::TimeLimit,
                         "Compiler stopped after " + IntToText(limits.TimeSeconds) + " seconds"};
    case TRunStop::OutputLimit:
      return TStopReport{kRefusedRunStatus, TOutcome::OutputLimit,
                         "Output limit reached: " + std::to_string(limits.OutputMiB) + " MiB"};
    case TRunStop::MemoryLimit:
      return TStopReport{kRefusedRunStatus, TOutcome::MemoryLimit,
                         "Memory limit reached: " + std::to_string(limits.MemoryMiB) + " MiB"};
    case TRunStop::DiskFull:
      return TStopReport{kRefusedRunStatus, TOutcome::DiskFull, "Server disk nearly full"};
    case TRunStop::None:
      break;
  }
  return std::nullopt;
}

// Relays the lines of `store`; returns how many bytes it held.
size_t RelayStore(const TAnswerKind& answer, const TOutputStore& store) {
  size_t bytes = 0;
  TRelayLineSplitter lines = answer.PageLines();
  store.ForEachPiece([&lines, &bytes](std::string_view piece) {
    bytes += piece.size();
    lines.Feed(piece);
  });
  lines.Finish();
  StreamPageFlush();
  return bytes;
}

// The third step: the status told, what is left of standard output, then
// standard error, and the reason when kilnserv ended the run.
void RelayRun(const TServerSettings& settings, const TAnswerKind& answer, TCompileRecord& record,
              TCompilerRun& run, TRelayLineSplitter& live_lines) {
  const std::optional<TStopReport> stopped = StopReportOf(run.Stop, settings.Limits);
  if (stopped) {
    run.Status = stopped->Status;
    record.Outcome = stopped->Outcome;
  }
  record.Status = IntToText(run.Status);
  TellCompileStatus(run.Status);
  live_lines.Finish();  // what a streamed answer has not written yet of standard output
  StreamPageFlush();
  record.OutputBytes += RelayStore(answer, run.Output) + RelayStore(answer, run.Error);
  if (stopped) WriteErrorLines(stopped->Line);
}

}  // namespace

std::optional<TRefusal> RunCompiler(const TServerSettings& settings, const TAnswerKind& answer,
                                    TCompileRecord& record, std::string path, const TStrArray& args) {
  ExpandDocRoot(path);
  if (!CompilerAllowed(settings, path)) {
    return TRefusal{TOutcome::NotAllowed, "Compiler not allowed: ", path};
  }
  if (!FileAccessible(path)) {
    return TRefusal{TOutcome::CompilerNotFound, "Compiler path not found or cannot access: ", path};
  }
  return ExecuteAndRelay(settings, answer, record, path, args);
}

std::optional<TRefusal> ExecuteAndRelay(const TServerSettings& settings, const TAnswerKind& answer,
                                        TCompileRecord& record, const std::string& path,
                                        const TStrArray& args) {
  std::unique_ptr<TCompilerRunner> runner;
  TCompileSlot slot;
  if (auto refusal = PrepareRun(settings, answer, record, path, args, runner, slot)) return refusal;
  TRelayLineSplitter live_lines = answer.PageLines();
  TRunResult result = RunToEnd(settings, answer, *runner, live_lines, record.OutputBytes);
  slot.Release();  // the compiler has ended
  if (result.Refusal) return result.Refusal;
  RelayRun(settings, answer, record, result.Run, live_lines);
  return std::nullopt;
}
