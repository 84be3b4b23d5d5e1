// Compile slots: at most a set number of compilers run at once on this
// server, whichever web server or process started them. A slot is an
// exclusive lock on one of N slot files in the runtime folder, so that a
// kilnserv that ends in any way (even killed) gives its slot back. A request
// that finds every slot taken waits for one without using the processor, up
// to the queue time; past it the request is answered "busy" and no compiler
// runs.
#pragma once

#include <string>
#include <string_view>

#include "server/compile/unique_fd.h"

/// How the slots of this server are set up.
struct TSlotSettings {
  int jobs = 0;             // how many compilers may run at once; 0: no limit
  int queue_seconds = 0;    // how long a request waits for a slot; 0: not at all
  std::string runtime_dir;  // the folder of the slot files
};

/// The jobs setting for the text of KILNSERV_JOBS: its decimal value, or
/// `online_cpus` + 2 when the text is empty or not a number below 2^31.
int JobsSetting(std::string_view text, long online_cpus);

/// The queue time for the text of KILNSERV_QUEUE_TIME: its decimal value in
/// seconds, or 60 when the text is empty or not a number below 2^31.
int QueueSecondsSetting(std::string_view text);

/// The runtime folder for the text of KILNSERV_RUNTIME_DIR: the text, or
/// when it is empty "kilnserv-" and the user id inside `temp_dir` (/tmp
/// when that is empty).
std::string RuntimeDirSetting(std::string_view text, std::string_view temp_dir, unsigned user_id);

/// The settings from KILNSERV_JOBS, KILNSERV_QUEUE_TIME and
/// KILNSERV_RUNTIME_DIR (its default inside TMPDIR), as above.
TSlotSettings SlotSettingsFromEnv();

/// One slot held by this process, or none. The slot goes back on Release,
/// when the holder goes away, and with the process however it ends.
struct CompileSlot {
  UniqueFd lock;            // holds the slot file's lock
  UniqueFd release_notice;  // opened for writing: its closing tells a waiter
  // The watch with which this process waited, if it did. Closing a watch
  // can take milliseconds, so it is closed last, when the holder goes.
  UniqueFd watch;

  CompileSlot() = default;
  CompileSlot(CompileSlot&&) = default;
  CompileSlot& operator=(CompileSlot&&) = default;
  ~CompileSlot() { Release(); }

  /// Gives the slot back; nothing when none is held.
  void Release();
};

enum TSlotOutcome {
  kSlotTaken,        // a compiler may start (with no limit, no slot is held)
  kSlotBusy,         // every slot stayed taken for the whole queue time
  kSlotUnavailable,  // the runtime folder cannot be made or is not safe
};

/// Takes a free slot into `slot`, waiting up to settings.queue_seconds for
/// one. The runtime folder is made (mode 0700) when missing, and used only
/// when it is a folder, not a link, owned by this user and writable by no
/// one else; its slot files are made as needed.
TSlotOutcome TakeSlot(const TSlotSettings& settings, CompileSlot& slot);
