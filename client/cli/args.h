// kiln's start: the banner, the target (server domain and kilnserv path)
// from two "==" arguments or from "kiln.cfg" (see ConfigFilePaths), the
// compiler arguments, the usage text and the echo of the settings.
#pragma once

#include <optional>
#include <string>

#include "client/cli/client_settings.h"
#include "client/cli/path_map.h"
#include "client/cli/stop.h"
#include "common/text/text.h"
#include "common/wire/compile_form.h"

/// What the command line and kiln.cfg ask for: the target, the compiler
/// and its arguments, and the path mappings.
struct TKilnCommand {
  /// The server: an optional "https://" or "http://", a host name, dotted
  /// IPv4 address or IPv6 address in brackets, optionally ":" and a port.
  std::string Domain;
  /// The request path of kilnserv on the server, sent unchanged.
  std::string ServerPath;
  /// The compiler arguments, in command-line order.
  TStrArray CompilerArgs;
  /// The compiler program that the request names (see ChooseCompiler).
  std::string CompilerProgram{kClientCompiler};
  /// The path of the kiln.cfg read; empty when the "==" form names the target.
  std::string ConfigFileUsed;
  /// The mappings in effect for this run; empty unless kiln.cfg names some.
  TPathMappings PathMappings;
};

/// Writes the banner line: "kiln", the version, " - compile on a remote web server".
void ShowBanner();

/// True when `args` (the command-line arguments without the program name)
/// is "--version" alone: kiln then writes only ShowVersion's line.
bool IsVersionRequest(const TStrArray& args);

/// Writes "kiln" and the version as one line.
void ShowVersion();

/// Writes the usage text, preceded by the problem lines when `problem` is
/// not empty (each of its lines, separated by "\n", as a line of its own).
void ShowUsage(std::string_view problem);

/// The target that kiln.cfg's first two lines name, read by the line rule.
struct TConfigTarget {
  std::string Domain;
  std::string ServerPath;
};

/// The target of kiln.cfg's lines 1 and 2: a UTF-8 byte order mark at the
/// start of line 1 (the file's start) is dropped, then the blanks and tabs
/// at either end of each line, which an editor leaves unseen.
TConfigTarget ConfigTarget(std::string_view line1, std::string_view line2);

/// Fills `command`'s Domain, ServerPath, CompilerArgs and CompilerProgram
/// (by `settings`' Compiler) from `args` (the command-line arguments
/// without the program name) and, when no "==" form is given, from
/// "kiln.cfg", whose path mappings then apply to CompilerArgs (a relative
/// first one taken in the current folder, see InMappedCurrentFolder).
/// Stops kiln on a usage problem (and with the usage text alone for no
/// argument or "--help" alone), and when kiln.cfg cannot be read.
std::optional<TKilnStop> ParseArguments(const TStrArray& args, const TClientSettings& settings,
                                        TKilnCommand& command);

/// Fills `command`'s Domain, ServerPath and ConfigFileUsed from the first
/// kiln.cfg of ConfigFilePaths that opens (see ConfigTarget), and its
/// PathMappings from the file's further lines, and says so; stops kiln on a usage problem that names every
/// path tried when none opens, and when the one that opened is saved as UTF-16 or a mapping line is bad, and
/// with the system's error number when it opened but could not be read.
std::optional<TKilnStop> ReadConfigFile(TKilnCommand& command);

/// The compiler program for a request whose first compiler argument is
/// `first_arg`: `setting` (KILN_COMPILER) when it is not empty, otherwise
/// kLazarusCompiler for a Lazarus project file, otherwise kClientCompiler.
std::string ChooseCompiler(std::string_view first_arg, std::string_view setting);

/// `args` from position `first` (the first argument counting as 1) to the
/// last.
TStrArray CollectCompilerArgs(const TStrArray& args, size_t first);

/// Echoes `command`'s Domain, ServerPath, compiler program name and path
/// mappings.
void ShowSettings(const TKilnCommand& command);
