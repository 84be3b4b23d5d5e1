#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <climits>
#include <utility>

#include "server/compile/terminal.h"

namespace {

// Raw mode, then a second look: a terminal that still changed the bytes
// (CR before LF) or echoed them would change the page.
bool MakeRaw(int fd) {
  termios mode = {};
  if (tcgetattr(fd, &mode) != 0) return false;
  cfmakeraw(&mode);
  if (tcsetattr(fd, TCSANOW, &mode) != 0 || tcgetattr(fd, &mode) != 0) return false;
  return (mode.c_oflag & OPOST) == 0 && (mode.c_lflag & (ECHO | ICANON | ISIG)) == 0;
}

}  // namespace

bool MakeRawTerminal(TTerminalPair& terminal) {
  TUniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) return false;
  char name[PATH_MAX];
  if (ptsname_r(master.Get(), name, sizeof name) != 0) return false;
  TUniqueFd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.Valid() || !MakeRaw(slave.Get())) return false;
  terminal.Master = std::move(master);
  terminal.Slave = std::move(slave);
  return true;
}
