// kiln's console output: every message and every relayed body line is one
// line on standard output. On Windows standard output stays in text mode,
// so each line ends in CR LF there and in LF on Linux.
#pragma once

#include <string_view>

/// Writes `text` and a line end to standard output.
void WriteLine(std::string_view text);
