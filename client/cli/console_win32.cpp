#include <windows.h>

#include <cstdlib>

#include "client/cli/console.h"

namespace {

UINT PreviousOutputCodePage = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(PreviousOutputCodePage); }

}  // namespace

void ConsoleStartup() {
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;  // not a console: bytes pass as they are
  PreviousOutputCodePage = GetConsoleOutputCP();
  // The code page belongs to the console window, which outlives kiln: give it back.
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputCodePage);
}
