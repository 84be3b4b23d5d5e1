// Finding processes by an argument of their command line, so that a test
// can tell by process id whether what a compiler started is still there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// The ids of the processes one of whose arguments is exactly `argument`.
std::vector<pid_t> PidsWithArgument(const std::string& argument);

/// The ids of the processes whose working directory is `dir` and one of
/// whose arguments is `argument` (kilnserv, also under valgrind).
std::vector<pid_t> PidsIn(const std::string& dir, const std::string& argument);

/// Waits (up to `seconds`) until at least `count` processes carry
/// `argument`; returns those found last.
std::vector<pid_t> WaitForPidsWithArgument(const std::string& argument, size_t count, int seconds = 10);

/// True once the process `pid` no longer runs `argument` (it has ended, or
/// its id is another process's), waiting up to `seconds` for it.
bool EndsWithin(pid_t pid, const std::string& argument, int seconds = 5);
