// kiln: compile a program on a remote web server from the console.
#include <cstdlib>

#include "client/cli/args.h"
#include "client/cli/compile_request.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/interrupt.h"
#include "client/http/sock_text.h"
#include "client/http/socket.h"

int main(int argc, char** argv) {
  ConsoleStartup();
  EndOnInterrupt();
  SetOutputFlusher(FlushOutput);
  SocketStartup();
  std::atexit(SocketCleanup);
  const TStrArray args(argv + 1, argv + argc);
  if (IsVersionRequest(args)) {
    ShowVersion();
    return ExitCode(TKilnExitStatus::Success);
  }
  ShowBanner();
  ParseArguments(args);
  ShowSettings();
  return RunCompileRequest();
}
