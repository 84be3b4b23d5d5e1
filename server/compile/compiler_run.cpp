#include "server/compile/compiler_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/wire/compile_form.h"
#include "server/compile/compile_slots.h"
#include "server/compile/output_store.h"
#include "server/compile/process.h"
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

void RelayStore(const OutputStore& store) {
  RelayLineSplitter lines([](std::string_view piece, bool line_ends) {
    if (line_ends) {
      PageWriteLine(piece);
    } else {
      PageWrite(piece);  // a long line goes out as it comes
    }
  });
  store.ForEachPiece([&lines](std::string_view piece) { lines.Feed(piece); });
  lines.Finish();
}

}  // namespace

void ExpandDocRoot(std::string& path) {
  path = ReplaceAll(path, kDocRootPlaceholder, CgiEnv.DocumentRoot());
}

TStrArray AllowedCompilers() {
  const std::string setting = GetEnvVar("KILNSERV_COMPILERS");
  if (setting.empty()) return {"fpc"};
  TStrArray entries;
  for (std::string& entry : SplitText(setting, ":")) {
    ExpandDocRoot(entry);
    // An empty entry would only match a path that is refused anyway.
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

bool CompilerAllowed(const std::string& path) {
  const TStrArray allowed = AllowedCompilers();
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

void ReportError(std::string_view text) {
  PageWriteLine("");
  PageWriteLine("Error: " + std::string(text));
}

bool RunCompiler(std::string path, const TStrArray& args) {
  ExpandDocRoot(path);
  if (!CompilerAllowed(path)) {
    ReportRefusedPath("Compiler not allowed: ", path);
    return false;
  }
  if (!FileAccessible(path)) {
    ReportRefusedPath("Compiler path not found or cannot access: ", path);
    return false;
  }
  return ExecuteAndRelay(path, args);
}

bool ExecuteAndRelay(const std::string& path, const TStrArray& args) {
  // The kernel would cut such an argument short at its zero byte.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return ReportRefusal("Argument holds a zero byte");
  }
  CompileSlot slot;
  if (!TakeCompileSlot(slot)) return false;
  TCompilerStreams streams;
  const pid_t child = AssignStream(path, args, streams);
  if (child == kArgumentsTooLong) return ReportRefusal("Compiler arguments too long");
  if (child < 0) {
    PageWriteLine("AssignStream failed !");
    return false;
  }
  TCompilerRun run;
  if (child != kNotExecuted) {
    streams.input.Reset();  // the compiler reads end-of-file at once
    CollectCompilerRun(child, streams, run);
  }
  slot.Release();  // the compiler has ended
  SetHeader(kCompileStatusHeader, IntToText(run.status));
  RelayStore(run.output);
  RelayStore(run.error);
  return true;
}
