// kilnserv: the CGI program that runs the compiler for one request from
// kiln and relays its output as the response page.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "common/wire/compile_form.h"
#include "server/compile/compile_request.h"
#include "server/compile/compiler_run.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/runtime.h"

namespace {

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

}  // namespace

int main() {
  OccupyStandardDescriptors();
  // Under a web server that ignores SIGCHLD the compiler would be reaped
  // unseen, and its status lost.
  std::signal(SIGCHLD, SIG_DFL);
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
  if (!StartStreamedAnswer()) SetHeader(kCompileStatusHeader, kRefusedStatus);
  ServeRequest(ReadSettings(SettingsInputOfProcess()));
  return 0;
}
