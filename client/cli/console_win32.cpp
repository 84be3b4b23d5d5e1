#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cli/console_platform.h"
#include "client/cli/utf8_cut.h"

// What the C runtime's text mode wrote, and what a Windows console expects.
const std::string_view kOutputLineEnd = "\r\n";

namespace {

HANDLE Output = INVALID_HANDLE_VALUE;
bool OutputIsConsole = false;
std::string CutSequence;  // the start of a UTF-8 character whose rest comes with the next write
UINT PreviousOutputCodePage = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(PreviousOutputCodePage); }

std::string SystemErrorText(DWORD error) {
  char words[256];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                              words, sizeof words, nullptr);
  while (size > 0 && std::string_view("\r\n. ").find(words[size - 1]) != std::string_view::npos) --size;
  return std::string(words, size) + (size > 0 ? " " : "") + "(error " + std::to_string(error) + ")";
}

// The errors of a pipe whose reader has gone (closing, closed, or never there).
bool IsReaderGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

TOutputWrite Failure(std::string& reason) {
  const DWORD error = GetLastError();
  reason = SystemErrorText(error);
  return IsReaderGone(error) ? TOutputWrite::ReaderGone : TOutputWrite::Failed;
}

TOutputWrite WriteBytes(std::string_view bytes, std::string& reason) {
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(Output, bytes.data(), size, &wrote, nullptr) || wrote == 0) return Failure(reason);
    bytes.remove_prefix(wrote);
  }
  return TOutputWrite::Done;
}

// The console takes UTF-16 text; the C runtime's byte writes would show
// each byte of a UTF-8 character as a character of its own.
TOutputWrite WriteToConsole(std::string_view bytes, std::string& reason) {
  std::string text = std::move(CutSequence);
  text.append(bytes);
  const size_t complete = CompleteUtf8Length(text);
  CutSequence = text.substr(complete);
  if (complete == 0) return TOutputWrite::Done;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(complete), nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(complete), wide.data(), units);
  for (size_t done = 0; done < wide.size();) {
    DWORD wrote = 0;
    if (!WriteConsoleW(Output, wide.data() + done, static_cast<DWORD>(wide.size() - done), &wrote, nullptr) ||
        wrote == 0) {
      return Failure(reason);
    }
    done += wrote;
  }
  return TOutputWrite::Done;
}

}  // namespace

void PrepareStandardOutput() {
  Output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  OutputIsConsole = GetConsoleMode(Output, &mode) != 0;
  if (!OutputIsConsole) return;  // a file or pipe takes the bytes unchanged
  // kiln's messages on standard error still go out as bytes: the console
  // reads them as UTF-8 too. The code page belongs to the console window,
  // which outlives kiln: give it back.
  PreviousOutputCodePage = GetConsoleOutputCP();
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputCodePage);
}

TOutputWrite WriteStandardOutput(std::string_view bytes, std::string& reason) {
  return OutputIsConsole ? WriteToConsole(bytes, reason) : WriteBytes(bytes, reason);
}
