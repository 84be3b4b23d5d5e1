// Starting the compiler as a child process with its three standard streams
// on pipes, and collecting what it writes until it has ended.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/text/text.h"
#include "server/compile/output_store.h"
#include "server/compile/unique_fd.h"

/// The service's ends of the child's three standard streams.
struct TCompilerStreams {
  UniqueFd input;   // writes to the child's standard input
  UniqueFd output;  // reads the child's standard output
  UniqueFd error;   // reads the child's standard error
};

/// Exit status of a child that could not execute its program.
inline constexpr int kNotExecutedStatus = 127;

/// Result of AssignStream when the program could not be executed (no
/// child runs; the relay behaves as for a child that ended with 127).
inline constexpr pid_t kNotExecuted = 0;

/// Result of AssignStream when the kernel refuses the argument vector and
/// environment as too long (nothing runs).
inline constexpr pid_t kArgumentsTooLong = -2;

/// Starts the program at `path` (no PATH search) with the argument vector
/// `path`, `args`..., this process's environment and working directory.
/// The child gets exactly descriptors 0, 1 and 2, on pipes whose other ends
/// go to `streams`, every signal at its default and none blocked. Returns
/// the child's process id; kNotExecuted when the program cannot be
/// executed; kArgumentsTooLong; -1 when the pipes or the process cannot be
/// created.
pid_t AssignStream(const std::string& path, const TStrArray& args, TCompilerStreams& streams);

/// What the compiler wrote and how it ended.
struct TCompilerRun {
  OutputStore output;
  OutputStore error;
  int status = kNotExecutedStatus;  // exit status, or 128 + the signal number
};

/// How long output is still collected after the child has ended while
/// something it left behind keeps its pipes open.
inline constexpr int kPipeGraceMilliseconds = 2000;

/// Reads both streams while the child runs, so that neither pipe can fill
/// up and stall it, until the child has ended and both streams are at
/// their end (or the grace period has passed); then reaps the child.
void CollectCompilerRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run);
