// The limits of a run: what the compiler and everything it starts may
// use, put on a process or held by kilnserv while it starts one.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

/// What the compiler and everything it starts may use.
struct TRunLimits {
  int TimeSeconds = 300;  // wall clock for the whole run; 0 = none
  long MemoryMiB = 4096;  // address space of each process; 0 = none
  long FileMiB = 1024;    // size of each file written; 0 = none
  long Processes = 128;   // processes and threads of the run's user; 0 = none
  long TmpMiB = 256;    // each of a sandbox's /tmp (its /dev/shm leads there) and working directory; 0 = none
  long OutputMiB = 64;  // standard output and standard error together; 0 = none
  int StallSeconds = 30;  // a streamed answer's reader taking nothing; 0 = no limit
  int Nice = 10;          // the scheduling priority the run has at least
};

/// Puts the memory, file size and process limits of `limits` on the
/// process `pid`, soft and hard, and lowers its priority (LowerPriority);
/// false when the system refuses one.
bool LimitProcess(pid_t pid, const TRunLimits& limits);

/// Gives the process `pid` the nice value `nice`, unless it is nicer
/// already; false when the system refuses.
bool LowerPriority(pid_t pid, int nice);

/// While it lives, this process's soft memory and file size limits are
/// those of `limits` (the memory limit never below what this process
/// already maps, plus room to start a child), so that a child started
/// meanwhile begins with them; the previous limits come back when it goes.
class TChildLimitsHeld {
 public:
  explicit TChildLimitsHeld(const TRunLimits& limits);
  ~TChildLimitsHeld();
  TChildLimitsHeld(const TChildLimitsHeld&) = delete;
  TChildLimitsHeld& operator=(const TChildLimitsHeld&) = delete;

 private:
  rlimit memory_;
  rlimit file_;
};
