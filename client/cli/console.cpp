#include "client/cli/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/cli/console_platform.h"
#include "client/cli/exit_status.h"

namespace {

// Big enough that a fast stream is sent in few writes, small enough that
// a console shows it without delay.
constexpr size_t kOutputBufferSize = 64 * 1024;

std::string OutputBuffer;
bool Exiting = false;

[[noreturn]] void EndOnOutputFailure(TOutputWrite failure, const std::string& reason) {
  OutputBuffer.clear();
  if (failure != TOutputWrite::ReaderGone) {
    std::fprintf(stderr, "kiln: cannot write to standard output: %s\n", reason.c_str());
  }
  // Within an exit handler only _Exit may end the program; it is the last one.
  if (Exiting) std::_Exit(ExitCode(TKilnExitStatus::OutputFailed));
  std::exit(ExitCode(TKilnExitStatus::OutputFailed));
}

void FlushAtExit() {
  Exiting = true;
  FlushOutput();
}

}  // namespace

void WriteText(std::string_view text) {
  if (OutputBuffer.size() + text.size() > kOutputBufferSize) FlushOutput();
  OutputBuffer.append(text);
}

void WriteLineEnd() { WriteText(kOutputLineEnd); }

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

void FlushOutput() {
  if (OutputBuffer.empty()) return;
  std::string reason;
  const TOutputWrite result = WriteStandardOutput(OutputBuffer, reason);
  if (result != TOutputWrite::Done) EndOnOutputFailure(result, reason);
  OutputBuffer.clear();
}

void WriteErrorLine(std::string_view line) {
  FlushOutput();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void ShowError(std::string_view message) { WriteErrorLine("kiln: " + std::string(message)); }

void ConsoleStartup() {
  OutputBuffer.reserve(kOutputBufferSize);
  std::atexit(FlushAtExit);
  PrepareStandardOutput();
}
