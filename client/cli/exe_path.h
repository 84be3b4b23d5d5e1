// The full path of the running executable, behind one file per platform.
#pragma once

#include <string>

/// The running executable's full path as UTF-8 bytes, or the empty string
/// when the platform cannot tell.
std::string ExecutablePath();
