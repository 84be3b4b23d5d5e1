// kilnserv: the CGI program that runs the compiler for one request from
// kiln and relays its output as the response page.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/wire/compile_form.h"
#include "server/compile/compile_request.h"
#include "server/compile/request_checks.h"
#include "server/compile/setup_check.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/cgi_env.h"
#include "server/runtime/request_intake.h"
#include "server/runtime/response.h"
#include "server/runtime/runtime.h"

namespace {

// kilnserv's exit statuses, all decided in main.
constexpr int kServedStatus = 0;       // a page went out, the check found all well, or the usage shown
constexpr int kClientGoneStatus = 1;   // the web server took no more of a streamed page
constexpr int kCheckFailedStatus = 1;  // the check found something to fix

// Descriptors 0 to 2 that the web server left closed are put on /dev/null,
// so that no pipe made later can land there by chance.
void OccupyStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// What a shell asks of kilnserv, rather than a web server of a CGI program.
enum class TShellAsk { None, Check, Help };

// A shell's word is taken only from a shell: a web server passes the words
// of a query string without "=" as arguments too.
TShellAsk ShellAsk(int argc, char** argv) {
  if (argc != 2 || getenv("GATEWAY_INTERFACE") != nullptr || getenv("REQUEST_METHOD") != nullptr)
    return TShellAsk::None;
  const std::string_view word = argv[1];
  return word == "--check" ? TShellAsk::Check : word == "--help" ? TShellAsk::Help : TShellAsk::None;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  OccupyStandardDescriptors();
  // Under a web server (or a shell) that ignores SIGCHLD the compiler would
  // be reaped unseen, and its status lost.
  std::signal(SIGCHLD, SIG_DFL);
  const TShellAsk asked = ShellAsk(argc, argv);
  // Run as root, the check is the web server's user before it reads the
  // settings, so that it meets the file as a compile does.
  std::vector<TCheckFinding> check_user;
  if (asked == TShellAsk::Check) check_user = BecomeWebServerUser();
  const TServerSettings settings = ReadSettings(SettingsInputOfProcess());
  if (asked == TShellAsk::Help) {
    WriteOut(UsageText(settings.FilePath));
    return kServedStatus;
  }
  if (asked == TShellAsk::Check)
    return RunSetupCheck(settings, std::move(check_user)) ? kServedStatus : kCheckFailedStatus;
  RuntimeStartup();
  // A web server still writing the rest of the body (above the cap, or one
  // the intake does not read) would otherwise block while the page waits.
  DiscardUnreadInput();
  // The page carries the compiler's text, which echoes what the request
  // said: nothing in it may run as a script or be taken for another type.
  SetHeader("Content-Security-Policy", "default-src 'none'; sandbox");
  SetHeader("X-Content-Type-Options", "nosniff");
  // Until a compiler has run and ended, the request counts as refused; a
  // streamed answer tells it in its last line.
  if (!StartStreamedAnswer(settings.Limits.StallSeconds)) SetHeader(kCompileStatusHeader, kRefusedStatus);
  TCompileRecord record;
  record.RemoteAddr = CgiEnv.RemoteAddr();
  // Only a login that the web server checked: nginx passes any Authorization header's.
  record.RemoteUser = RequestLogin();
  ServeRequest(settings, record);
  // A request whose client has gone ends here, without a log line; one
  // whose reader stalled is logged, since it held a compiler meanwhile.
  if (ClientGone() && !StreamStalled()) return kClientGoneStatus;
  if (!settings.LogPath.empty()) LogRequest(settings.LogPath, record, start);
  return EndStreamedAnswer() ? kServedStatus : kClientGoneStatus;
}
