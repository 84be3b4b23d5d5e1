// Compile slots: at most a set number of compilers run at once on this
// server, whichever web server or process started them. A slot is an
// exclusive lock on one of N slot files in the runtime folder, so that a
// kilnserv that ends in any way (even killed) gives its slot back. A request
// that finds every slot taken waits for one without using the processor, up
// to the queue time, when no more than the queue length wait already; past
// either the request is answered "busy" and no compiler runs. Compiles of
// one project take turns the same way: a request holds its project's turn,
// a lock of its own in the runtime folder, from before it looks for a slot
// until its compiler has ended, so that no two compilers write the same
// units at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/compile/unique_fd.h"

/// How the slots of this server are set up (see settings.h).
struct TSlotSettings {
  int Jobs = 0;            // how many compilers may run at once; 0: no limit
  int QueueSeconds = 0;    // how long a request waits for a slot; 0: not at all
  int QueueLength = 0;     // how many requests may wait at once; 0: none
  std::string RuntimeDir;  // the folder of the slot files
};

/// One slot held by this process, or none, and the turn of its project.
/// Both go back on Release, when the holder goes away, and with the process
/// however it ends.
struct TCompileSlot {
  TUniqueFd ProjectTurn;    // holds the project file's lock, when there is a project
  TUniqueFd Lock;           // holds the slot file's lock
  TUniqueFd ReleaseNotice;  // opened for writing: its closing tells a waiter
  // The watch with which this process waited, if it did. Closing a watch
  // can take milliseconds, so it is closed last, when the holder goes.
  TUniqueFd Watch;

  TCompileSlot() = default;
  TCompileSlot(TCompileSlot&&) = default;
  TCompileSlot& operator=(TCompileSlot&&) = default;
  ~TCompileSlot() { Release(); }

  /// Gives the slot and the project's turn back; nothing when none is held.
  void Release();
};

enum class TSlotOutcome {
  Taken,        // a compiler may start (with no limit, no slot is held)
  Busy,         // every slot stayed taken for the whole queue time
  ProjectBusy,  // another compile of the project went on for the whole queue time
  Unavailable,  // the runtime folder cannot be made or is not safe
  GivenUp,      // the notice asked to stop waiting
};

/// What a waiting request waits for.
enum class TWaitKind {
  Project,  // another compile of its project to end
  Slot,     // a free compile slot
};

/// Told while a request waits: what for and, for a slot, how many waiting
/// requests came before it; returns false when the request is to stop
/// waiting.
using TSlotWaitNotice = std::function<bool(TWaitKind kind, int ahead)>;

/// How often a waiting request is told how many are ahead of it.
inline constexpr int kSlotWaitNoticeMilliseconds = 250;

/// Takes the turn of the project `project_folder` (a descriptor of the
/// folder, or -1 for none) and then a free slot into `slot`, waiting up to
/// settings.QueueSeconds for both together when fewer than
/// settings.QueueLength requests wait already (busy at once otherwise: for
/// the project, ProjectBusy). A request that waits for its project holds no
/// slot; compiles of different projects never wait for each other. A
/// project's turn is the lock of the file "project-DEV-INODE" of its
/// folder's file system and inode. The runtime folder is made (mode 0700)
/// when missing, and used only when it is a folder, not a link, owned by
/// this user and writable by no one else; its slot and project files are
/// made as needed. While it waits for a slot, each request holds the lock
/// of a file "wait-TIME-PID" of its own there, so that the waiting requests
/// can count those that came before them; `notice`, when given, hears what
/// the request waits for and that count at least every
/// kSlotWaitNoticeMilliseconds, the first time once that long has passed,
/// and the request gives up as soon as it says so.
TSlotOutcome TakeSlot(const TSlotSettings& settings, TCompileSlot& slot, const TSlotWaitNotice& notice = {},
                      int project_folder = -1);
