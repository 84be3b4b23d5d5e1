// The paths that only the platform can tell kiln: the running executable's
// and the current folder's, behind one file per platform.
#pragma once

#include <string>

/// The running executable's full path as UTF-8 bytes, or the empty string
/// when the platform cannot tell.
std::string ExecutablePath();

/// The current folder's full path as UTF-8 bytes, or the empty string when
/// the platform cannot tell.
std::string CurrentFolder();
