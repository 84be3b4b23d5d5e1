#include "client/cli/console.h"

// A POSIX terminal takes the bytes as they are.
void ConsoleStartup() {}
