// A pseudo-terminal of kilnserv's own for one run's standard output: a
// compiler that holds its output back while it writes to a pipe (Free
// Pascal does, as C's standard output does) writes each line as it goes to
// a terminal, so that a streamed answer shows it at once. The terminal is
// raw: every byte the compiler writes reaches kilnserv unchanged (no CR put
// before LF) and nothing is echoed. One file implements this per platform
// (terminal_posix.cpp).
#pragma once

#include "server/compile/unique_fd.h"

/// Both ends of one pseudo-terminal.
struct TTerminalPair {
  TUniqueFd Master;  // kilnserv reads what is written to the other end; closed on exec
  TUniqueFd Slave;   // the child's standard output; closed on exec here too
};

/// Makes a new raw pseudo-terminal. The other end is opened so that it
/// never becomes the controlling terminal of whoever holds it, and only
/// kilnserv holds the master, so that what a holder pushes into the
/// terminal's input reaches no one else. Once the last holder of the other
/// end has closed it, reading the master gives what was still to be read,
/// then fails: that is the end of the output. False (both ends closed) when
/// the system has no pseudo-terminal to give or it cannot be made raw.
bool MakeRawTerminal(TTerminalPair& terminal);
