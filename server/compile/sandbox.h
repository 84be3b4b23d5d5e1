// Running one program confined. The program sees the system's program
// folders and the few configuration files that compilers and the linker
// read, all read-only; the folders that the plan names, read-only or
// read-write; a private empty /tmp, a private working directory, a minimal
// /dev (three devices and the shared memory folder) and /proc. It has no
// network, sees no process outside its own, runs in a session of its own
// and ends when kilnserv ends. The limits are in force before it runs.
// One file implements this interface per mechanism (sandbox_bwrap.cpp).
#pragma once

#include <string>
#include <vector>

#include "common/text/text.h"
#include "server/compile/process.h"
#include "server/compile/run_limits.h"
#include "server/compile/unique_fd.h"

/// A folder held open by kilnserv: the program sees the folder that the
/// descriptor holds at `path`, whatever the path leads to by then.
struct TOpenFolder {
  std::string Path;
  TUniqueFd Fd;
};

/// The folders that one confined program sees besides the system's own.
struct TSandboxPlan {
  TStrArray ReadOnly;                  // seen read-only, each at its own path
  std::vector<TOpenFolder> ReadWrite;  // seen read-write, each by its descriptor
  std::string WorkDir;                 // the program's working directory: private, empty and writable,
                                       // gone after the run, at the same path as outside
  TStrArray WorkDirEntries;            // names of the real working directory's entries that the
                                       // private one holds too, as they are (the compiler's link)
  TStrArray Environment;               // the program's whole environment, "NAME=value" each
  TUniqueFd Devices;                   // a device folder (OpenDeviceFolder) seen as the whole /dev;
                                       // none: each device is shown on its own
};

/// Opens the folder at `path` to be the sandbox's /dev in one mount, when
/// it is fit for it: it holds null, zero and urandom, each the character
/// device of that name, and shm, a link to /tmp, and nothing else; it is
/// named by its full path and is no link; neither it nor its devices belong
/// to the user that this process runs as (the compiler runs as that user),
/// nobody but its owner may write it, and its file system allows devices.
/// Otherwise an invalid descriptor, and `why` says what is wrong. The
/// package makes such a folder as root.
TUniqueFd OpenDeviceFolder(const std::string& path, std::string& why);

/// What became of a confined run, as far as the sandbox is concerned.
enum class TSandboxOutcome {
  Ran,               // the program ran; its output and status are its own
  NotExecuted,       // the sandbox was made but the program could not be executed
  Unavailable,       // the sandbox could not be made: nothing ran
  TooManyArguments,  // the sandbox refused the argument count: nothing ran
};

/// Starts `path` with `args` confined by `plan`, with `limits` on it and
/// its standard streams on `streams`, as AssignStream does. Returns
/// Started with the process to wait for; NotExecuted when the sandbox
/// itself cannot be started (`reason` tells why); otherwise as AssignStream.
/// Makes this process adopt what bubblewrap leaves behind (AdoptOrphans).
TStartResult SandboxStart(const TSandboxPlan& plan, const TRunLimits& limits, const std::string& path,
                          const TStrArray& args, TCompilerStreams& streams, std::string& reason);

/// Once the run has been collected: whether the program ran. For
/// Unavailable, `reason` holds the sandbox's own explanation.
TSandboxOutcome SandboxOutcome(const TCompilerRun& run, std::string& reason);
