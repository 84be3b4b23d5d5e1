#include "server/compile/compiler_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "common/wire/compile_form.h"
#include "server/compile/compile_slots.h"
#include "server/compile/output_store.h"
#include "server/compile/project_folder.h"
#include "server/compile/relay_line_splitter.h"
#include "server/compile/run_limits.h"
#include "server/compile/process.h"
#include "server/compile/sandbox.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/runtime.h"

namespace {

constexpr std::string_view kDocRootPlaceholder = "{{DOCROOT}}";
constexpr std::string_view kAnyCompiler = "*";

bool ReportRefusal(TCompileRecord& record, std::string_view outcome, std::string_view reason) {
  ReportRefused(record, outcome, reason);
  return false;
}

bool ReportRefusedPath(TCompileRecord& record, std::string_view outcome, std::string_view reason,
                       const std::string& path) {
  return ReportRefusal(record, outcome, std::string(reason) + "\r\n  " + path + "\r\n");
}

// The entries of a ":"-separated setting, each expanded by ExpandDocRoot;
// an empty entry is dropped, as it names nothing.
TStrArray ExpandedEntries(TStrArray entries) {
  for (std::string& entry : entries) ExpandDocRoot(entry);
  std::erase(entries, "");
  return entries;
}

TStrArray RealFolders(const TStrArray& entries) {
  TStrArray folders;
  for (const std::string& entry : entries) {
    std::string real = RealPath(entry);
    if (!real.empty()) folders.push_back(std::move(real));
  }
  return folders;
}

// Whether the real path `inner` is `outer` or lies inside it.
bool Within(const std::string& inner, const std::string& outer) {
  return inner == outer || inner.starts_with(outer.ends_with('/') ? outer : outer + "/");
}

// The project of the real file path `file` inside the source folder
// `folder`: the folder directly below it that holds the file; "" when the
// file does not lie below it, and `folder` itself when it lies directly in it.
std::string ProjectOf(const std::string& file, const std::string& folder) {
  if (file == folder || !Within(file, folder)) return "";
  const size_t inside = folder.ends_with('/') ? folder.size() : folder.size() + 1;
  const size_t slash = file.find('/', inside);
  return slash == std::string::npos ? folder : file.substr(0, slash);
}

// A source folder that the web server serves: the document root, a folder
// inside it, or one that holds it (real paths). "" when there is none, or
// no document root.
std::string ServedSourceFolder(const TStrArray& sources) {
  const std::string root = RealPath(CgiEnv.DocumentRoot());
  if (root.empty()) return "";
  for (const std::string& folder : sources) {
    if (Within(folder, root) || Within(root, folder)) return folder;
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const std::string folder = DirOfPath(path);
  return folder.empty() ? "." : folder;
}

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

// Takes a compile slot. When none came, the response says why: busy is
// "503 Service Unavailable" with "Retry-After" and a page line; a runtime
// folder that cannot be used is named.
// The time spent waiting goes into `record`.
bool TakeCompileSlot(const TSlotSettings& settings, TCompileRecord& record, TCompileSlot& slot) {
  // A streamed answer tells the waiting as it changes, at most once a second.
  int told = -1;
  auto last_told = std::chrono::steady_clock::time_point();
  const TSlotWaitNotice tell_waiting = [&told, &last_told](int ahead) {
    const auto now = std::chrono::steady_clock::now();
    if (ahead != told && now - last_told >= std::chrono::seconds(1)) {
      StreamWaitLine(ahead);
      told = ahead;
      last_told = now;
    }
    KeepAliveIfDue();
    return !ClientGone();
  };
  const auto start = std::chrono::steady_clock::now();
  const TSlotOutcome outcome = TakeSlot(settings, slot, AnswerStreams() ? tell_waiting : TSlotWaitNotice());
  record.QueueMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  switch (outcome) {
    case TSlotOutcome::Taken:
      return true;
    case TSlotOutcome::Busy:
      record.Outcome = "busy";
      // A streamed answer has told its waiting already: the refused status says the rest.
      if (!AnswerStreams()) {
        SetHeader("Status", "503 Service Unavailable");
        SetHeader("Retry-After", IntToText(std::max(settings.QueueSeconds, 1)));
      }
      PageWriteLine("Server busy: " + IntToText(settings.Jobs) + " compilers running");
      return false;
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
void CollectRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run, int time_seconds,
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
    CollectCompilerRun(child, streams, run, time_seconds, &live);
  } else {
    CollectCompilerRun(child, streams, run, time_seconds);
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  TellRunMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

}  // namespace

void ExpandDocRoot(std::string& path) { path = ReplaceAll(path, kDocRootPlaceholder, CgiEnv.DocumentRoot()); }

TStrArray AllowedCompilers(const TServerSettings& settings) { return ExpandedEntries(settings.Compilers); }

bool CompilerAllowed(const TServerSettings& settings, const std::string& path) {
  const TStrArray allowed = AllowedCompilers(settings);
  if (allowed.size() == 1 && allowed[0] == kAnyCompiler) return true;
  for (const std::string& entry : allowed) {
    if (entry == path) return true;
  }
  return false;
}

std::string RealPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result = real;
  free(real);
  return result;
}

bool FileAccessible(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Read-only and non-blocking: testing must neither lock the file against
  // a concurrent run nor hang on a FIFO.
  const TUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  return fd.Valid() && fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

TStrArray SourceFolders(const TServerSettings& settings) {
  return RealFolders(ExpandedEntries(settings.Sources));
}

bool PlanConfinement(const TServerSettings& settings, TCompileRecord& record, const std::string& path,
                     const TStrArray& args, TSandboxPlan& plan) {
  if (ExpandedEntries(settings.Sources).empty()) {
    return ReportRefusal(record, "no_sources", "No source folders set (KILNSERV_SOURCES)");
  }
  const TStrArray sources = SourceFolders(settings);
  const std::string served = ServedSourceFolder(sources);
  if (!served.empty()) {
    return ReportRefusedPath(record, "served_sources", "Source folder is served by the web server: ", served);
  }
  const std::string& source = args.empty() ? "" : args[0];
  const std::string file = RealPath(source);
  if (file.empty()) {
    return ReportRefusedPath(record, "source_not_found", "Source not found: ", source);
  }
  // The deepest source folder that holds the file gives its project.
  std::string project;
  for (const std::string& folder : sources) {
    const std::string candidate = ProjectOf(file, folder);
    if (candidate.size() > project.size()) project = candidate;
  }
  if (project.empty()) {
    return ReportRefusedPath(record, "outside_sources", "Source not in an allowed folder: ", source);
  }
  // A project shared by every file of its source folder would let one
  // request write into all the others.
  if (std::find(sources.begin(), sources.end(), project) != sources.end()) {
    return ReportRefusedPath(record, "not_in_project", "Source not in a project folder: ", source);
  }
  // Held open from here on: what the compiler gets is the folder checked now.
  TUniqueFd project_fd = OpenFolderNoLinks(project);
  if (!project_fd.Valid()) {
    return ReportRefusedPath(record, "project_changed", "Project changed while waiting: ", project);
  }
  if (!FolderWritable(project_fd.Get())) {
    return ReportRefusedPath(record, "project_not_writable", "Project not writable by the server: ", project);
  }
  if (FreeMiB(project_fd.Get()) < static_cast<unsigned long>(settings.MinFreeMiB)) {
    return ReportRefusal(record, "disk_full", "Server disk nearly full");
  }
  plan.WorkDir = RealPath(".");
  plan.ReadOnly = sources;
  for (const std::string& folder : RealFolders(ExpandedEntries(settings.SandboxRead))) {
    plan.ReadOnly.push_back(folder);
  }
  // The compiler as named and, behind a symbolic link, as it really is: one
  // that lies in the working directory is held by the private one too, any
  // other is seen by its folder.
  for (const std::string& compiler : {path, RealPath(path)}) {
    const std::string folder = RealPath(FolderOf(compiler));
    if (folder == plan.WorkDir) {
      plan.WorkDirEntries.push_back(compiler.substr(compiler.rfind('/') + 1));
    } else if (!folder.empty()) {
      plan.ReadOnly.push_back(folder);
    }
  }
  plan.ReadWrite.push_back({project, std::move(project_fd)});
  plan.Environment = CompilerEnvironment(settings.CompilerEnv, project);
  return true;
}

TStrArray CompilerEnvironment(const TStrArray& listed, const std::string& home) {
  const auto kept = [&listed, &home](std::string_view name) {
    if (name == "HOME") return home.empty();
    return name == "PATH" || name == "LANG" || name == "TZ" || name.starts_with("LC_") ||
           std::find(listed.begin(), listed.end(), name) != listed.end();
  };
  TStrArray environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (kept(text.substr(0, text.find('=')))) environment.emplace_back(text);
  }
  if (!home.empty()) environment.push_back("HOME=" + home);
  return environment;
}

void ReportError(std::string_view text) {
  PageWriteLine("");
  PageWriteLine("Error: " + std::string(text));
}

void ReportRefused(TCompileRecord& record, std::string_view outcome, std::string_view text) {
  record.Outcome = std::string(outcome);
  ReportError(text);
}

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
  TCompileSlot slot;
  if (!TakeCompileSlot(settings.Slots, record, slot)) return false;
  // While the request waited, a project's path may have been made to lead
  // elsewhere: a link, or another folder moved into its place.
  if (plan != nullptr) {
    for (const TOpenFolder& folder : plan->ReadWrite) {
      if (!SameFolder(folder.Fd.Get(), folder.Path)) {
        return ReportRefusedPath(record, "project_changed", "Project changed while waiting: ", folder.Path);
      }
    }
  }
  const TRunLimits& limits = settings.Limits;
  if (plan != nullptr) AdoptOrphans();  // the sandbox's first process, to count the compiler's memory
  TCompilerStreams streams;
  std::string reason;
  const TStartResult started = plan != nullptr ? SandboxStart(*plan, limits, path, args, streams, reason)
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
    CollectRun(started.Pid, streams, run, limits.TimeSeconds, live_lines, record.OutputBytes);
    if (run.Abandoned) return false;  // the client has gone: nothing more goes out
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
  if (run.TimedOut) run.Status = kStoppedStatus;
  record.Status = IntToText(run.Status);
  TellCompileStatus(run.Status);
  live_lines.Finish();  // what a streamed answer has not written yet of standard output
  StreamPageFlush();
  record.OutputBytes += RelayStore(run.Output) + RelayStore(run.Error);
  if (run.TimedOut) ReportError("Compiler stopped after " + IntToText(limits.TimeSeconds) + " seconds");
  return true;
}
