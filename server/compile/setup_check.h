// The setup check that an administrator runs from a shell as the web
// server's user, or as root, who is then that user for it (kilnserv
// --check): it prints every setting in effect and where it came from, then
// tries each piece that a compile needs as this user would meet it, and
// prints "ok", "warn" or "FAIL" for each, a warning or failure with a
// one-line fix. Beside it, the usage text of kilnserv --help.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/text/text.h"
#include "server/compile/settings.h"

/// One finding of the check.
struct TCheckFinding {
  bool Ok = false;
  std::string What;      // what was found
  std::string Fix;       // for a failure or a warning: what to do about it
  bool Warning = false;  // ok, but compiles suffer from it
};

/// The folders that a web server's configuration `text` serves: the
/// argument of Apache's DocumentRoot, the last argument of its Alias and
/// ScriptAlias lines, and of AliasMatch and ScriptAliasMatch the folder
/// before the first "$" of it; nginx's root and alias; lighttpd's
/// server.document-root and the targets of its alias.url lists (over
/// several lines too); quotes and a final ";" taken off, comment lines
/// left out, relative paths dropped.
TStrArray ServedFoldersIn(std::string_view text);

/// How many CGI programs the fcgiwrap command line `argv` (its program
/// first) runs at once: the number of "-c N" or "-cN", the last one given;
/// 1, fcgiwrap's own default, without one or with one that is no number.
int FcgiwrapChildren(const TStrArray& argv);

/// Whether the LCL's units are in the Lazarus folder `lazarus_dir` (as
/// lcl-units installs them): lazbuild finds no valid Lazarus folder without
/// them. A failure names the package that brings them.
TCheckFinding LazarusUnitsFinding(const std::string& lazarus_dir);

/// `findings` as the check prints them: "ok   ", "warn " or "FAIL " and
/// what, a warning or failure followed by "     fix: " and its fix.
std::string FindingsText(const std::vector<TCheckFinding>& findings);

/// What `kilnserv --help` prints in a shell: what the program is, what
/// `--check` does, and where its settings live (`settings_file`, the one in
/// effect).
std::string UsageText(std::string_view settings_file);

/// Writes `text` to standard output, whole unless the output fails.
void WriteOut(std::string_view text);

/// The user whose view the check takes when it is run as root: the one
/// Debian's web servers run their CGI programs as.
inline constexpr const char* kWebServerUser = "www-data";

/// Run as root: becomes kWebServerUser (its groups, group and user), so that
/// the settings and every folder are then met as a compile meets them, and
/// returns the finding that says so; a failure when that user cannot be had
/// (the process then stays root). As any other user: changes nothing and
/// returns no finding.
std::vector<TCheckFinding> BecomeWebServerUser();

/// The whole check with `settings` after the findings `findings` (those of
/// BecomeWebServerUser), printed on standard output; true when every finding
/// is ok. When one of `findings` failed, they alone are printed.
bool RunSetupCheck(const TServerSettings& settings, std::vector<TCheckFinding> findings);
