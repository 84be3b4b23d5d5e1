// Ctrl+C in the console, behind one file per platform: kiln ends at once,
// and the system closes its connection, so that the web server ends
// kilnserv and with it the compiler.
#pragma once

/// Has Ctrl+C (and on Windows Ctrl+Break) end kiln at once with the
/// platform's status for it: killed by SIGINT on Linux, 0xC000013A
/// (STATUS_CONTROL_C_EXIT) on Windows.
void EndOnInterrupt();
