#include "server/compile/compiler_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "common/wire/compile_form.h"
#include "server/compile/compile_slots.h"
#include "server/compile/output_store.h"
#include "server/compile/relay_line_splitter.h"
#include "server/compile/process.h"
#include "server/compile/sandbox.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/runtime.h"

namespace {

constexpr std::string_view kDocRootPlaceholder = "{{DOCROOT}}";
constexpr std::string_view kAnyCompiler = "*";

bool ReportRefusal(std::string_view reason) {
  ReportError(reason);
  return false;
}

void ReportRefusedPath(std::string_view reason, const std::string& path) {
  ReportError(std::string(reason) + "\r\n  " + path + "\r\n");
}

// The entries of a ":"-separated setting, each expanded by ExpandDocRoot;
// an empty entry is dropped, as it names nothing.
TStrArray ExpandedEntries(TStrArray entries) {
  for (std::string& entry : entries) ExpandDocRoot(entry);
  std::erase(entries, "");
  return entries;
}

// The real path of `path` (relative to the working directory), or "" when
// it does not exist or holds a zero byte.
std::string RealPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result = real;
  free(real);
  return result;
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
// limits as soft limits of its own; the process count is left alone, since
// outside the sandbox's user namespace the system would count every process
// of the web server's user against it.
TStartResult StartUnconfined(const std::string& path, const TStrArray& args, const TRunLimits& limits,
                             TCompilerStreams& streams) {
  const ChildLimitsHeld held(limits);
  return AssignStream(path, args, streams);
}

// Takes a compile slot. When none came, the response says why: busy is
// "503 Service Unavailable" with "Retry-After" and a page line; a runtime
// folder that cannot be used is named.
bool TakeCompileSlot(const TSlotSettings& settings, CompileSlot& slot) {
  switch (TakeSlot(settings, slot)) {
    case kSlotTaken:
      return true;
    case kSlotBusy:
      // A streamed answer has told its waiting already: the refused status says the rest.
      if (!AnswerStreams()) {
        SetHeader("Status", "503 Service Unavailable");
        SetHeader("Retry-After", IntToText(std::max(settings.queue_seconds, 1)));
      }
      PageWriteLine("Server busy: " + IntToText(settings.jobs) + " compilers running");
      return false;
    case kSlotUnavailable:
      ReportRefusedPath("Runtime folder not usable for compile slots: ", settings.runtime_dir);
      return false;
  }
  return false;
}

// The page writer of a stream's lines: each piece of a long line goes out
// as it comes.
RelayLineSplitter PageLines() {
  if (AnswerStreams()) return RelayLineSplitter(StreamPageWrite);
  return RelayLineSplitter([](std::string_view piece, bool line_ends) {
    if (line_ends) {
      PageWriteLine(piece);
    } else {
      PageWrite(piece);
    }
  });
}

void RelayStore(const OutputStore& store) {
  RelayLineSplitter lines = PageLines();
  store.ForEachPiece([&lines](std::string_view piece) { lines.Feed(piece); });
  lines.Finish();
}

// Collects the run; for a streamed answer each line of standard output
// goes to the page as soon as it is complete, and a silent stretch gets
// keep-alive lines.
void CollectRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run, int time_seconds,
                RelayLineSplitter& live_lines) {
  const auto start = std::chrono::steady_clock::now();
  if (AnswerStreams()) {
    const TLiveOutput live = {[&live_lines](std::string_view piece) { live_lines.Feed(piece); }, KeepAliveIfDue};
    CollectCompilerRun(child, streams, run, time_seconds, &live);
  } else {
    CollectCompilerRun(child, streams, run, time_seconds);
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  TellRunMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

}  // namespace

void ExpandDocRoot(std::string& path) {
  path = ReplaceAll(path, kDocRootPlaceholder, CgiEnv.DocumentRoot());
}

TStrArray AllowedCompilers(const TServerSettings& settings) { return ExpandedEntries(settings.compilers); }

bool CompilerAllowed(const TServerSettings& settings, const std::string& path) {
  const TStrArray allowed = AllowedCompilers(settings);
  if (allowed.size() == 1 && allowed[0] == kAnyCompiler) return true;
  for (const std::string& entry : allowed) {
    if (entry == path) return true;
  }
  return false;
}

bool FileAccessible(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Read-only and non-blocking: testing must neither lock the file against
  // a concurrent run nor hang on a FIFO.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  return fd.valid() && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
}

TStrArray SourceFolders(const TServerSettings& settings) { return RealFolders(ExpandedEntries(settings.sources)); }

bool PlanConfinement(const TServerSettings& settings, const std::string& path, const TStrArray& args,
                     TSandboxPlan& plan) {
  if (ExpandedEntries(settings.sources).empty()) return ReportRefusal("No source folders set (KILNSERV_SOURCES)");
  const TStrArray sources = SourceFolders(settings);
  const std::string served = ServedSourceFolder(sources);
  if (!served.empty()) {
    ReportRefusedPath("Source folder is served by the web server: ", served);
    return false;
  }
  const std::string& source = args.empty() ? "" : args[0];
  const std::string file = RealPath(source);
  if (file.empty()) {
    ReportRefusedPath("Source not found: ", source);
    return false;
  }
  // The deepest source folder that holds the file gives its project.
  std::string project;
  for (const std::string& folder : sources) {
    const std::string candidate = ProjectOf(file, folder);
    if (candidate.size() > project.size()) project = candidate;
  }
  if (project.empty()) {
    ReportRefusedPath("Source not in an allowed folder: ", source);
    return false;
  }
  // A project shared by every file of its source folder would let one
  // request write into all the others.
  if (std::find(sources.begin(), sources.end(), project) != sources.end()) {
    ReportRefusedPath("Source not in a project folder: ", source);
    return false;
  }
  plan.work_dir = RealPath(".");
  plan.read_only = sources;
  for (const std::string& folder : RealFolders(ExpandedEntries(settings.sandbox_read))) {
    plan.read_only.push_back(folder);
  }
  // The compiler as named and, behind a symbolic link, as it really is: one
  // that lies in the working directory is held by the private one too, any
  // other is seen by its folder.
  for (const std::string& compiler : {path, RealPath(path)}) {
    const std::string folder = RealPath(FolderOf(compiler));
    if (folder == plan.work_dir) {
      plan.work_dir_entries.push_back(compiler.substr(compiler.rfind('/') + 1));
    } else if (!folder.empty()) {
      plan.read_only.push_back(folder);
    }
  }
  plan.read_write = {project};
  return true;
}

void ReportError(std::string_view text) {
  PageWriteLine("");
  PageWriteLine("Error: " + std::string(text));
}

bool RunCompiler(const TServerSettings& settings, std::string path, const TStrArray& args) {
  ExpandDocRoot(path);
  if (!CompilerAllowed(settings, path)) {
    ReportRefusedPath("Compiler not allowed: ", path);
    return false;
  }
  if (!FileAccessible(path)) {
    ReportRefusedPath("Compiler path not found or cannot access: ", path);
    return false;
  }
  return ExecuteAndRelay(settings, path, args);
}

bool ExecuteAndRelay(const TServerSettings& settings, const std::string& path, const TStrArray& args) {
  // The kernel would cut such an argument short at its zero byte.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return ReportRefusal("Argument holds a zero byte");
  }
  TSandboxPlan confinement;
  const TSandboxPlan* plan = settings.sandbox ? &confinement : nullptr;
  if (plan != nullptr && !PlanConfinement(settings, path, args, confinement)) return false;
  CompileSlot slot;
  if (!TakeCompileSlot(settings.slots, slot)) return false;
  const TRunLimits& limits = settings.limits;
  TCompilerStreams streams;
  std::string reason;
  const TStartResult started = plan != nullptr ? SandboxStart(*plan, limits, path, args, streams, reason)
                                               : StartUnconfined(path, args, limits, streams);
  switch (started.kind) {
    case TStartKind::kArgumentsTooLong: return ReportRefusal("Compiler arguments too long");
    case TStartKind::kNoProcess: PageWriteLine("AssignStream failed !"); return false;
    case TStartKind::kNotExecuted:
      if (plan != nullptr) return ReportRefusal("Compiler sandbox not available: " + reason);
      break;
    case TStartKind::kStarted: break;
  }
  TCompilerRun run;
  RelayLineSplitter live_lines = PageLines();
  if (started.kind == TStartKind::kStarted) {
    streams.input.Reset();  // the compiler reads end-of-file at once
    CollectRun(started.pid, streams, run, limits.time_seconds, live_lines);
  }
  slot.Release();  // the compiler has ended
  if (plan != nullptr) {
    switch (SandboxOutcome(run, reason)) {
      case TSandboxOutcome::kUnavailable: return ReportRefusal("Compiler sandbox not available: " + reason);
      case TSandboxOutcome::kNotExecuted: run = TCompilerRun(); break;
      case TSandboxOutcome::kRan: break;
    }
  }
  if (run.timed_out) run.status = kStoppedStatus;
  TellCompileStatus(run.status);
  live_lines.Finish();  // what a streamed answer has not written yet of standard output
  RelayStore(run.output);
  RelayStore(run.error);
  if (run.timed_out) ReportError("Compiler stopped after " + IntToText(limits.time_seconds) + " seconds");
  return true;
}
