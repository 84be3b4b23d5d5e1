// Runs a real process for a test: given argument vector, environment,
// working directory and standard input; collects both output streams.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/owned_fd.h"

/// Where the process's standard output goes; standard error is collected unless discarded.
enum class TOutputTo {
  Collected,              // read into `out`
  ClosedAfterFirstBytes,  // read into `out` until the first bytes, then our end closes: a reader gone
  Terminal,               // its three standard streams are one new pseudo-terminal, read into `out`
  File,                   // into `output_file`
  Discarded,              // standard output and error to /dev/null
};

/// What a web server may leave a program it starts.
struct TInheritedState {
  std::vector<int> IgnoredSignals;
  std::vector<int> BlockedSignals;
  std::vector<int> ClosedFds;  // standard descriptors it starts without
  int OpenFd = -1;             // when set, this descriptor is left open (on /dev/null) for it
};

struct TProcessPlan {
  std::vector<std::string> Argv;
  std::vector<std::string> Env;    // "NAME=value" entries; the whole environment
  std::string Cwd;                 // empty: the test's own
  std::string Input;               // written to standard input, which is then closed
  std::string InputFile;           // when set, standard input is this file instead
  bool InputBeforeOutput = false;  // its output is read only once all input is written, as mod_cgi does
  TOutputTo Output = TOutputTo::Collected;
  std::string OutputFile;  // with TOutputTo::File
  // When set, called with all of standard output so far each time more has come.
  std::function<void(const std::string& out)> OnOutput;
  TInheritedState Inherited;
  int TimeoutSeconds = 60;  // the process is killed after this
  // Set for kiln.exe under wine: a run that wrote nothing at all, collected, never reached the
  // program (its first write is its banner) and is started once more.
  bool WritesFirst = false;
  // Run as root, the program runs as www-data, as a web server started as root runs a CGI program.
  bool AsWebServerUser = false;
};

struct TProcessResult {
  int ExitStatus = -1;  // -1 when it ended by a signal
  int Signal = 0;
  bool TimedOut = false;
  long MaxRssKb = 0;   // peak resident memory of the process itself
  double Seconds = 0;  // how long it ran
  std::string Out;
  std::string Err;
};

/// Starts the process, feeds its input and reads its output, then waits for it (the whole
/// bounded by the timeout) and returns what it wrote and how it ended. When KILN_VALGRIND
/// is set, kiln, kilnserv and the runtime probe run under valgrind's
/// memcheck, whose findings make the exit status 99. A plan that `WritesFirst` is started once
/// more when its first run wrote nothing.
TProcessResult RunProcess(const TProcessPlan& plan);

/// Runs the process under GNU time and stores its peak resident memory in `peak_kb`: the
/// max_rss_kb of a process forked from the test counts the test's own pages too.
TProcessResult RunMeasured(TProcessPlan plan, long& peak_kb);

/// Runs the system tool `argv` with the test's PATH and HOME and the "NAME=value" entries of
/// `env` added; by default for up to 120 s, as a web server that retires may finish its
/// compiles first.
TProcessResult RunTool(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                       int timeout_seconds = 120);

/// The test process's environment entry for `name`, as "NAME=value", or
/// nothing when unset.
std::vector<std::string> InheritEnv(const std::vector<std::string>& names);

/// A new empty directory under /tmp, removed with RemoveTree.
std::string MakeTempDir();
/// Removes a directory tree made by the test.
void RemoveTree(const std::string& path);
/// The names in the folder at `path`, sorted; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& path);
/// Writes `content` to `path`, with the given permission bits.
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
/// `text` repeated to `bytes` bytes or a little less.
std::string Repeated(const std::string& text, size_t bytes);
/// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
/// True when anything, a dangling link too, stands at `path`.
bool Exists(const std::string& path);

/// Waits until `done` holds, looking every 20 ms for at most `seconds`;
/// returns whether it holds.
bool WaitUntil(const std::function<bool()>& done, int seconds = 10);

/// The lines of `text` that begin with `start` (kilnserv --check's "FAIL " lines, for example).
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start);

/// The wall clock's time in seconds, as `date +%s.%N` prints it.
double WallClockSeconds();

/// True while some process holds an exclusive flock lock on the file `path`.
bool FileLockHeld(const std::string& path);

/// The machine's own web server configuration (/etc/apache2, /etc/lighttpd, /etc/nginx) is
/// changed only by the package's test, which holds this lock exclusively meanwhile (its sites copy
/// that configuration under it); a test of its own that copies it holds the lock shared. The tests
/// of several worktrees on one machine share it.
constexpr const char* kMachineConfigurationLock = "/run/lock/kiln-package-test";

/// The machine configuration's lock, taken within ten minutes, or an invalid descriptor.
TOwnedFd HoldMachineConfiguration(bool exclusive);
