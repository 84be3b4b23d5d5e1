#include <windows.h>

#include "client/cli/interrupt.h"

namespace {

// The handler runs in a thread of its own while the main thread may wait in
// a recv: ending the process closes the socket.
BOOL WINAPI EndAtOnce(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void EndOnInterrupt() { SetConsoleCtrlHandler(EndAtOnce, TRUE); }
