// kilnserv: the CGI program that runs the compiler for one request from
// kiln and relays its output as the response page.
#include <fcntl.h>
#include <unistd.h>

#include "common/wire/compile_form.h"
#include "server/compile/compile_request.h"
#include "server/compile/compiler_run.h"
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
  RuntimeStartup();
  // Until a compiler has run and ended, the request counts as refused.
  SetHeader(kCompileStatusHeader, kRefusedStatus);
  ServeRequest();
  return 0;
}
