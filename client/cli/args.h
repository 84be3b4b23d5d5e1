// kiln's start: the banner, the target (server domain and kilnserv path)
// from two "==" arguments or from "kiln.cfg" beside the executable, the
// compiler arguments, the usage text and the echo of the settings.
#pragma once

#include <optional>
#include <string>

#include "client/cli/stop.h"
#include "common/text/text.h"

/// The server: a host name or dotted IPv4 address, optionally ":" and a port.
extern std::string Domain;
/// The request path of kilnserv on the server, sent unchanged.
extern std::string ServerPath;
/// The compiler arguments, in command-line order.
extern TStrArray CompilerArgs;

/// Writes the banner line: "kiln", the version, " - compile on a remote web server".
void ShowBanner();

/// True when `args` (the command-line arguments without the program name)
/// is "--version" alone: kiln then writes only ShowVersion's line.
bool IsVersionRequest(const TStrArray& args);

/// Writes "kiln" and the version as one line.
void ShowVersion();

/// Writes the usage text, preceded by the problem lines when `problem` is
/// not empty.
void ShowUsage(std::string_view problem);

/// Fills Domain, ServerPath and CompilerArgs from `args` (the command-line
/// arguments without the program name) and, when no "==" form is given,
/// from "kiln.cfg", whose path mappings then apply to CompilerArgs (a
/// relative first one taken in the current folder, see InMappedCurrentFolder).
/// Stops kiln on a usage problem (and with the usage text alone for no
/// argument or "--help" alone), and when kiln.cfg cannot be read.
std::optional<TKilnStop> ParseArguments(const TStrArray& args);

/// Fills Domain and ServerPath from "kiln.cfg" beside the executable (a
/// UTF-8 byte order mark at its start skipped), and PathMappings from its
/// further lines, and says so; stops kiln on a usage problem when it cannot
/// be opened, is saved as UTF-16 or a mapping line is bad, and with the
/// system's error number when it opened but could not be read.
std::optional<TKilnStop> ReadConfigFile();

/// Sets CompilerArgs to `args` from position `first` (the first argument
/// counting as 1) to the last.
void CollectCompilerArgs(const TStrArray& args, size_t first);

/// Echoes Domain, ServerPath, the compiler program name and the path
/// mappings in effect.
void ShowSettings();
