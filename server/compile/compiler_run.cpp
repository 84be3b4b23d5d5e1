#include "server/compile/compiler_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "server/compile/compile_slots.h"
#include "server/compile/lazarus_build.h"
#include "server/compile/output_store.h"
#include "server/compile/project_folder.h"
#include "server/compile/refusal.h"
#include "server/compile/relay_line_splitter.h"
#include "server/compile/request_checks.h"
#include "server/compile/run_limits.h"
#include "server/compile/run_watch.h"
#include "server/compile/process.h"
#include "server/compile/sandbox.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/runtime.h"

namespace {

// Without a sandbox the compiler starts with the memory and file size
// limits as soft limits of its own, and as nice as the run asks; the process count is left alone, since
// outside the sandbox's user namespace the system would count every process
// of the web server's user against it.
TStartResult StartUnconfined(const std::string& path, const TStrArray& args, const TServerSettings& settings,
                             TCompilerStreams& streams) {
  const TChildLimitsHeld held(settings.Limits);
  // The child inherits the priority from its start; this process only
  // relays from here on, and so keeps it.
  LowerPriority(getpid(), settings.Limits.Nice);
  return AssignStream(path, args, CompilerEnvironment(settings.CompilerEnv, ""), streams);
}

// The compiler makes its files with the mask the site asks for (so that
// the developers who share a project's group may replace and delete them),
// else with the one the web server gave kilnserv. kilnserv itself makes no
// file after this but the compile log, whose mode it names.
void ApplyCompilerUmask(int mask) {
  if (mask >= 0) umask(static_cast<mode_t>(mask));
}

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

// The busy answer: "503 Service Unavailable" with "Retry-After" for a
// classic answer, the line "busy" of a streamed one (whose head went out
// already), and `line` on the page.
bool ReportBusy(const TSlotSettings& settings, TCompileRecord& record, std::string_view word,
                std::string_view line) {
  record.Outcome = word;
  const int retry_seconds = std::max(settings.QueueSeconds, 1);
  if (!AnswerStreams()) {
    SetHeader("Status", "503 Service Unavailable");
    SetHeader("Retry-After", IntToText(retry_seconds));
  }
  AnswerPageLine(line);
  if (AnswerStreams()) StreamBusyLine(retry_seconds);
  return false;
}

// Takes the turn of the project (the folder `project_folder`, -1 for none)
// and a compile slot. When they did not come, the response says why: busy,
// or a runtime folder that cannot be used. The time spent waiting goes into
// `record`.
bool TakeCompileSlot(const TSlotSettings& settings, TCompileRecord& record, int project_folder,
                     TCompileSlot& slot) {
  const auto start = std::chrono::steady_clock::now();
  const TSlotOutcome outcome =
      TakeSlot(settings, slot, AnswerStreams() ? StreamedWaitNotice() : TSlotWaitNotice(), project_folder);
  record.QueueMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  switch (outcome) {
    case TSlotOutcome::Taken:
      return true;
    case TSlotOutcome::Busy:
      return ReportBusy(settings, record, "busy",
                        "Server busy: " + IntToText(settings.Jobs) + " compilers running");
    case TSlotOutcome::ProjectBusy:
      return ReportBusy(settings, record, "project_busy", "Project busy: another compile of it is running");
    case TSlotOutcome::Unavailable:
      return ReportRefusedPath(record, "runtime_dir",
                               "Runtime folder not usable for compile slots: ", settings.RuntimeDir);
    case TSlotOutcome::GivenUp:
      return false;  // the client has gone: nothing more goes out
  }
  return false;
}

// The page writer of a stream's lines: each piece of a long line goes out
// as it comes.
TRelayLineSplitter PageLines() {
  if (AnswerStreams()) return TRelayLineSplitter(StreamPageWrite);
  return TRelayLineSplitter([](std::string_view piece, bool line_ends) {
    if (line_ends) {
      PageWriteLine(piece);
    } else {
      PageWrite(piece);
    }
  });
}

// Relays the lines of `store`; returns how many bytes it held.
size_t RelayStore(const TOutputStore& store) {
  size_t bytes = 0;
  TRelayLineSplitter lines = PageLines();
  store.ForEachPiece([&lines, &bytes](std::string_view piece) {
    bytes += piece.size();
    lines.Feed(piece);
  });
  lines.Finish();
  StreamPageFlush();
  return bytes;
}

// Collects the run; for a streamed answer each line of standard output
// goes to the page as soon as it is complete (its bytes counted in
// `live_bytes`), and a silent stretch gets keep-alive lines.
void CollectRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run, const TRunBounds& bounds,
                TRelayLineSplitter& live_lines, size_t& live_bytes) {
  const auto start = std::chrono::steady_clock::now();
  if (AnswerStreams()) {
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
    StreamRunEnds(bounds.TimeSeconds > 0 ? start + std::chrono::seconds(bounds.TimeSeconds)
                                         : std::optional<std::chrono::steady_clock::time_point>());
    CollectCompilerRun(child, streams, run, bounds, &live);
    StreamRunEnds(std::nullopt);
  } else {
    CollectCompilerRun(child, streams, run, bounds);
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  TellRunMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

// What a run that kilnserv ended comes to: its status, the log's word
// and the page's last line.
struct TStopReport {
  int Status = 0;
  std::string_view Outcome;
  std::string Line;
};

TStopReport StopReportOf(TRunStop stop, const TRunLimits& limits) {
  switch (stop) {
    case TRunStop::TimeLimit:
      return {kStoppedStatus, "time_limit",
              "Compiler stopped after " + IntToText(limits.TimeSeconds) + " seconds"};
    case TRunStop::OutputLimit:
      return {kRefusedRunStatus, "output_limit",
              "Output limit reached: " + std::to_string(limits.OutputMiB) + " MiB"};
    case TRunStop::MemoryLimit:
      return {kRefusedRunStatus, "memory_limit",
              "Memory limit reached: " + std::to_string(limits.MemoryMiB) + " MiB"};
    case TRunStop::DiskFull:
      return {kRefusedRunStatus, "disk_full", "Server disk nearly full"};
    case TRunStop::None:
      break;
  }
  return {};
}

// The bounds of the run of a compile in `project` (-1: none).
TRunBounds BoundsOf(const TServerSettings& settings, int project) {
  const TRunLimits& limits = settings.Limits;
  return {limits.TimeSeconds, static_cast<size_t>(limits.OutputMiB) << 20,
          RunWatch(limits.MemoryMiB, project, settings.MinFreeMiB)};
}

}  // namespace

bool RunCompiler(const TServerSettings& settings, TCompileRecord& record, std::string path,
                 const TStrArray& args) {
  ExpandDocRoot(path);
  if (!CompilerAllowed(settings, path)) {
    return ReportRefusedPath(record, "not_allowed", "Compiler not allowed: ", path);
  }
  if (!FileAccessible(path)) {
    return ReportRefusedPath(record, "compiler_not_found",
                             "Compiler path not found or cannot access: ", path);
  }
  return ExecuteAndRelay(settings, record, path, args);
}

bool ExecuteAndRelay(const TServerSettings& settings, TCompileRecord& record, const std::string& path,
                     const TStrArray& args) {
  // The kernel would cut such an argument short at its zero byte.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos)
      return ReportRefusal(record, "zero_byte", "Argument holds a zero byte");
  }
  TSandboxPlan confinement;
  const TSandboxPlan* plan = settings.Sandbox ? &confinement : nullptr;
  if (plan != nullptr && !PlanConfinement(settings, record, path, args, confinement)) return false;
  // Confined, lazbuild sees no /etc/lazarus: it is told where the Lazarus folder and fpc are.
  const TStrArray confined_args = plan != nullptr && IsLazarusBuilder(path) ? LazarusBuildArgs(args) : args;
  // A sandbox's project was opened as it was checked; without one, the
  // folder of the file to compile is the project.
  const TUniqueFd unconfined_project = plan != nullptr ? TUniqueFd() : OpenUnconfinedProject(args);
  const int project = plan != nullptr ? plan->ReadWrite[0].Fd.Get() : unconfined_project.Get();
  TCompileSlot slot;
  if (!TakeCompileSlot(settings.Slots, record, project, slot)) return false;
  // While the request waited, a project's path may have been made to lead
  // elsewhere: a link, or another folder moved into its place.
  if (plan != nullptr) {
    for (const TOpenFolder& folder : plan->ReadWrite) {
      if (!SameFolder(folder.Fd.Get(), folder.Path)) {
        return ReportRefusedPath(record, "project_changed", "Project changed while waiting: ", folder.Path);
      }
    }
  }
  // Checked again now that the project's turn is held: no other compile of
  // it can put a FIFO in the file's place from here on.
  if (!SourceIsRegularFile(record, args)) return false;
  const TRunLimits& limits = settings.Limits;
  if (plan != nullptr) AdoptOrphans();  // the sandbox's first process, to count the compiler's memory
  ApplyCompilerUmask(settings.Umask);
  TCompilerStreams streams;
  std::string reason;
  const TStartResult started = plan != nullptr
                                   ? SandboxStart(*plan, limits, path, confined_args, streams, reason)
                                   : StartUnconfined(path, args, settings, streams);
  switch (started.Kind) {
    case TStartKind::ArgumentsTooLong:
      return ReportRefusal(record, "too_long", "Compiler arguments too long");
    case TStartKind::NoProcess:
      record.Outcome = "no_process";
      PageWriteLine("AssignStream failed !");
      return false;
    case TStartKind::NotExecuted:
      if (plan != nullptr)
        return ReportRefusal(record, "no_sandbox", "Compiler sandbox not available: " + reason);
      break;
    case TStartKind::Started:
      break;
  }
  TCompilerRun run;
  TRelayLineSplitter live_lines = PageLines();
  if (started.Kind == TStartKind::Started) {
    streams.Input.Reset();  // the compiler reads end-of-file at once
    CollectRun(started.Pid, streams, run, BoundsOf(settings, project), live_lines, record.OutputBytes);
    if (run.Abandoned) {
      // Nothing more goes out: the client has gone, or took nothing for so long that it is as good as gone.
      if (StreamStalled()) record.Outcome = "stalled";
      return false;
    }
  }
  slot.Release();  // the compiler has ended
  if (plan != nullptr) {
    switch (SandboxOutcome(run, reason)) {
      case TSandboxOutcome::Unavailable:
        return ReportRefusal(record, "no_sandbox", "Compiler sandbox not available: " + reason);
      case TSandboxOutcome::TooManyArguments:
        return ReportRefusal(record, "too_long", "Compiler arguments too long");
      case TSandboxOutcome::NotExecuted:
        run = TCompilerRun();
        break;
      case TSandboxOutcome::Ran:
        break;
    }
  }
  const TStopReport stopped = StopReportOf(run.Stop, limits);
  if (run.Stop != TRunStop::None) {
    run.Status = stopped.Status;
    record.Outcome = stopped.Outcome;
  }
  record.Status = IntToText(run.Status);
  TellCompileStatus(run.Status);
  live_lines.Finish();  // what a streamed answer has not written yet of standard output
  StreamPageFlush();
  record.OutputBytes += RelayStore(run.Output) + RelayStore(run.Error);
  if (run.Stop != TRunStop::None) ReportError(stopped.Line);
  return true;
}
