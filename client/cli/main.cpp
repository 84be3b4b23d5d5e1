// kiln: compile a program on a remote web server from the console.
#include <cstdlib>
#include <optional>

#include "client/cli/args.h"
#include "client/cli/client_settings.h"
#include "client/cli/compile_request.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/interrupt.h"
#include "client/cli/report.h"
#include "client/cli/stop.h"
#include "client/http/sock_text.h"
#include "client/http/socket.h"

namespace {

// Tells why kiln stops and gives the status it ends with: the one place
// that decides both.
int StatusAfterStop(const TKilnStop& stop) {
  // There is no default label, so a compiler can warn when a new TStopKind has no case here.
  switch (stop.Kind) {
    case TStopKind::Usage:
      // The empty text marks usage that was asked for: it ends with success, while a usage problem
      // passes its text and ends with 2.
      ShowUsage("");
      return ExitCode(TKilnExitStatus::Success);
    case TStopKind::UsageProblem:
      ShowUsage(stop.Text);
      return ExitCode(TKilnExitStatus::UsageProblem);
    case TStopKind::ReadFailed:
      // Nothing is printed for this kind; the number alone becomes the exit status.
      return stop.Number;
    case TStopKind::ConnectionFailed:
      ShowProblem(stop.Text, stop.Reason);
      return ExitCode(TKilnExitStatus::ConnectionFailed);
    case TStopKind::TlsRefused:
      ShowTlsProblem(stop.Text);
      return ExitCode(TKilnExitStatus::ConnectionFailed);
    case TStopKind::Untrusted:
      ShowTlsProblem(stop.Text);
      // The same status as a TLS refusal, 3: only the tip tells the two apart.
      ShowCertificateTip();
      return ExitCode(TKilnExitStatus::ConnectionFailed);
    case TStopKind::HeadTooLong:
      ShowError("response head too long");
      return ExitCode(TKilnExitStatus::HttpStatus);
    case TStopKind::AnswerCut:
      ShowError(stop.Text);
      return ExitCode(TKilnExitStatus::AnswerCut);
    case TStopKind::StreamFailed:
      ShowError(stop.Text);
      return stop.Number;  // the socket error number, as a failed send or recv tells it
  }
  return ExitCode(TKilnExitStatus::UsageProblem);
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleStartup();
  EndOnInterrupt();
  SetOutputFlusher(FlushOutput);
  SocketStartup();
  // Exit handlers run in reverse order of registration, so this one runs before the console's last
  // flush, which ConsoleStartup registered.
  std::atexit(SocketCleanup);
  // Leaves out argv[0], the program's name, so args[0] is the first real argument.
  const TStrArray args(argv + 1, argv + argc);
  // Answered before the banner is shown and the settings are read, so neither plays a part in a
  // version request.
  if (IsVersionRequest(args)) {
    ShowVersion();
    return ExitCode(TKilnExitStatus::Success);
  }
  ShowBanner();
  const TClientSettings settings = ClientSettingsOfProcess();
  TKilnCommand command;
  if (const std::optional<TKilnStop> stop = ParseArguments(args, settings, command)) {
    return StatusAfterStop(*stop);
  }
  ShowSettings(command);
  const TRequestOutcome outcome = RunCompileRequest(command, settings);
  // Stop must be looked at first: a stopped outcome carries Status 0, which would pass for
  // success.
  return outcome.Stop ? StatusAfterStop(*outcome.Stop) : outcome.Status;
}
