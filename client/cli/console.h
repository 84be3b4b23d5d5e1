// kiln's console output: every message and every relayed body line is one
// line on standard output. On Windows standard output stays in text mode,
// so each line ends in CR LF there and in LF on Linux.
#pragma once

#include <string_view>

/// Writes `text` and a line end to standard output.
void WriteLine(std::string_view text);

/// Prepares the console: on Windows a console window shows the output as
/// UTF-8 (the compiler's output and kiln's arguments are UTF-8 bytes) until
/// kiln ends; elsewhere there is nothing to do.
void ConsoleStartup();
