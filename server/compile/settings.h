// The settings of kilnserv. Every KILNSERV_* setting is read here, by one
// rule, into one value that the compile run, the slots and the sandbox take
// as an argument. A setting comes from the web server's environment, else
// from the settings file (NAME=value lines, "#" comment lines), else from
// its default. Blanks around a value are ignored, and a value that is only
// blanks counts as not given. A number is decimal digits only, below 2^31.
// A value that breaks the rule, or a file line that is not a setting, is a
// problem named by where it came from; no compile runs while there is one,
// and no value is silently put in its place.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/text.h"
#include "server/compile/compile_slots.h"
#include "server/compile/run_limits.h"

/// The settings file read when KILNSERV_CONFIG is not given.
inline constexpr std::string_view kDefaultSettingsFile = "/etc/kilnserv.conf";

/// The folder of the compile slots that the package makes for the web
/// server's user, where no other local user can make it first.
inline constexpr std::string_view kSystemRuntimeDir = "/run/kilnserv";

/// Where the value of a setting came from.
enum class TSettingOrigin { Default, File, Environment };

/// One setting as it took effect.
struct TEffectiveSetting {
  std::string Name;
  std::string Value;  // the value's text (a default as it was worked out)
  TSettingOrigin Origin = TSettingOrigin::Default;
};

/// What the settings are read from: the process's world, gathered by
/// SettingsInputOfProcess, or a test's own.
struct TSettingsInput {
  std::vector<std::pair<std::string, std::string>> Environment;  // name and value, in order
  std::string FilePath;                                          // the settings file
  bool FileRead = false;                                         // the file was read into FileText
  std::string FileError;  // why an existing file could not be read; "" otherwise
  std::string FileText;
  long OnlineCpus = 1;            // for the default of KILNSERV_JOBS
  bool SystemRuntimeDir = false;  // kSystemRuntimeDir exists: the default of KILNSERV_RUNTIME_DIR
  std::string TempDir;            // TMPDIR, for the default of KILNSERV_RUNTIME_DIR otherwise
  unsigned UserId = 0;            // likewise
};

/// Every setting of kilnserv, in effect for one run.
struct TServerSettings {
  std::string FilePath;   // the settings file (KILNSERV_CONFIG)
  TStrArray Sources;      // KILNSERV_SOURCES entries as written; none: every compile is refused
  TStrArray Served;       // KILNSERV_SERVED entries as written: folders served besides DOCUMENT_ROOT
  TStrArray Compilers;    // KILNSERV_COMPILERS entries as written; default the one entry "fpc"
  bool Sandbox = true;    // KILNSERV_SANDBOX: "on" (the default) or "off"
  TStrArray SandboxRead;  // KILNSERV_SANDBOX_READ entries as written
  TStrArray CompilerEnv;  // KILNSERV_COMPILER_ENV: names the compiler gets besides its own few
  std::string Devices;    // KILNSERV_DEVICES: a folder of devices to be the sandbox's /dev; "" for none
  int Umask = -1;         // KILNSERV_UMASK: the compiler's file mode creation mask; -1: kilnserv's own
  TRunLimits Limits;      // KILNSERV_TIME_LIMIT seconds, KILNSERV_MEMORY_LIMIT and KILNSERV_TMP_LIMIT MiB
  long MinFreeMiB = 0;    // KILNSERV_MIN_FREE: below this free on a project's disk, no compile runs
  TSlotSettings Slots;    // KILNSERV_JOBS, KILNSERV_QUEUE_TIME, KILNSERV_QUEUE_LENGTH, KILNSERV_RUNTIME_DIR
  std::string LogPath;    // KILNSERV_LOG; "" for no log
  std::vector<TEffectiveSetting> Effective;  // every setting, in a fixed order
  TStrArray Problems;                        // one line for each value or file line that breaks the rule
};

/// The settings from `input` by the rule above. The environment wins over
/// the file; the file is not looked at when it was missing. List settings
/// are split at ":" into entries, each without blanks around it and empty
/// ones dropped. A problem leaves the setting at its default.
TServerSettings ReadSettings(const TSettingsInput& input);

/// Gathers the KILNSERV_* variables and TMPDIR of the environment, the
/// settings file (KILNSERV_CONFIG, else kDefaultSettingsFile; a file that
/// does not exist is left out), whether kSystemRuntimeDir exists (as
/// anything: what is there is checked like any runtime folder), the
/// processor count and the user id.
TSettingsInput SettingsInputOfProcess();

/// "default", "file" or "environment".
std::string_view OriginName(TSettingOrigin origin);
