// Starting the compiler as a child process with its standard output on a
// terminal of its own (see terminal.h) and its standard input and error on
// pipes, and collecting what it writes until it has ended, within the
// time limit of the run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/text.h"
#include "server/compile/output_store.h"
#include "server/compile/unique_fd.h"

/// Both ends of one pipe (or, for a child's standard output, of a terminal).
struct TPipePair {
  TUniqueFd Read;
  TUniqueFd Write;
};

/// Makes a pipe whose ends are closed on exec; false when it cannot.
bool MakePipe(TPipePair& pair);

/// The service's ends of the child's three standard streams.
struct TCompilerStreams {
  TUniqueFd Input;   // writes to the child's standard input
  TUniqueFd Output;  // reads the child's standard output
  TUniqueFd Error;   // reads the child's standard error
  TUniqueFd Report;  // reads what a sandbox says about the run, when there is one
};

/// Exit status of a child that could not execute its program.
inline constexpr int kNotExecutedStatus = 127;

/// How starting a child ended.
enum class TStartKind {
  Started,           // the child runs
  NotExecuted,       // the program could not be executed: no child runs, and the
                     // relay behaves as for a child that ended with 127
  ArgumentsTooLong,  // the kernel refuses the argument vector and environment as too long
  NoProcess,         // the pipes or the process could not be created
};

/// What AssignStream did: which case, and the child's process id when it started.
struct TStartResult {
  TStartKind Kind = TStartKind::NoProcess;
  pid_t Pid = 0;  // only for Started
};

/// Starts the program at `path` (no PATH search) with the argument vector
/// `path`, `args`..., the environment `environment` ("NAME=value" each, and
/// nothing else) and this process's working directory.
/// The child gets descriptor 1 on a raw terminal of kilnserv's own (see
/// terminal.h; on a pipe where the system gives none), 0 and 2 on pipes;
/// the other ends go to `streams`. Then the descriptors `passed` as 3, 4, ... and nothing else,
/// every signal at its default and none blocked, and a process group of
/// its own, which is killed when kilnserv is ended by SIGTERM, SIGHUP or
/// SIGINT before CollectCompilerRun has returned. Returns Started with the
/// child's process id, or which of the other cases it was.
TStartResult AssignStream(const std::string& path, const TStrArray& args, const TStrArray& environment,
                          TCompilerStreams& streams, const std::vector<int>& passed = {});

/// Makes this process the one that the orphans among its descendants are
/// handed to, so that ChildrenMaxRssKib can count them too.
void AdoptOrphans();

/// Once every child has ended: reaps the orphans handed down (see
/// AdoptOrphans), then returns the largest resident set size, in KiB, of
/// any child of this process that has been waited for, and of their own
/// children likewise.
long ChildrenMaxRssKib();

/// What ended a run before its compiler did.
enum class TRunStop {
  None,         // the compiler ended by itself
  TimeLimit,    // its time was up
  OutputLimit,  // it wrote more than it may
  MemoryLimit,  // the run's processes together used more memory than they may
  DiskFull,     // the project's file system came below its free space guard
};

/// What the compiler wrote and how it ended.
struct TCompilerRun {
  TOutputStore Output;
  TOutputStore Error;
  TOutputStore Report;              // what a sandbox said about the run
  int Status = kNotExecutedStatus;  // exit status, or 128 + the signal number
  TRunStop Stop = TRunStop::None;   // what ended the run, when kilnserv did
  bool Abandoned = false;           // no one took the live output any more: the run was ended
};

/// How often, at least, the watch of a run (TRunBounds::Watch) is asked.
inline constexpr int kRunWatchMilliseconds = 100;

/// What a run may take before kilnserv ends it.
struct TRunBounds {
  int TimeSeconds = 0;     // wall clock; 0 = no limit
  size_t OutputBytes = 0;  // standard output and standard error together; 0 = no limit
  /// Asked at least every kRunWatchMilliseconds while the child runs: a
  /// reason to end the run, or TRunStop::None.
  std::function<TRunStop()> Watch;
};

/// How long output is still collected after the child has ended while
/// something it left behind keeps its pipes open.
inline constexpr int kPipeGraceMilliseconds = 2000;

/// What a streamed answer does while the child runs.
struct TLiveOutput {
  /// Takes each piece of standard output as it comes, instead of the store;
  /// false once no one takes the output any more.
  std::function<bool(std::string_view)> Output;
  /// Called each time the collecting wakes, and at least every
  /// `IdleMilliseconds` while nothing comes; false likewise.
  std::function<bool()> Idle;
  int IdleMilliseconds = 250;
};

/// Reads the streams while the child runs, so that no pipe can fill up and
/// stall it, until the child has ended and the streams are at their end
/// (or the grace period has passed); then reaps the child. Once the run
/// passes one of `bounds` (its time, its output, or what its watch says),
/// the child's process group is killed and the run's Stop says why; output
/// past bounds.OutputBytes is dropped. With `live`, standard output goes to
/// it as it comes (see TLiveOutput); once it takes no more, the child's
/// process group is killed and the collecting ends at once, without
/// waiting for the child, and the run is marked as abandoned.
void CollectCompilerRun(pid_t child, TCompilerStreams& streams, TCompilerRun& run, const TRunBounds& bounds,
                        const TLiveOutput* live = nullptr);
