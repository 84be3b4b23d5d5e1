// Running the compiler for an accepted request and relaying its output:
// the path is expanded, checked against the site's allow-list and tested,
// the compiler runs with its three standard streams on pipes, and once it
// has ended every line of its standard output and then of its standard
// error becomes a page line. The response header "X-Compile-Status" tells
// how it ended.
#pragma once

#include <string>

#include "common/text/text.h"

/// The whole run for `path` (as the request named it) and `args`. False
/// when the path is refused or the compiler could not be started.
bool RunCompiler(std::string path, const TStrArray& args);

/// Replaces every "{{DOCROOT}}" in `path` by DOCUMENT_ROOT.
void ExpandDocRoot(std::string& path);

/// The compiler paths this site allows, from KILNSERV_COMPILERS (entries
/// separated by ":", each expanded by ExpandDocRoot; unset or empty means
/// the one entry "fpc").
TStrArray AllowedCompilers();

/// True when the expanded `path` equals an allowed entry byte for byte, or
/// the list is the single entry "*".
bool CompilerAllowed(const std::string& path);

/// True when `path` names a regular file this process can open for
/// reading. A path holding a zero byte is not accessible.
bool FileAccessible(const std::string& path);

/// Refuses (false, nothing runs) an argument holding a zero byte; takes a
/// compile slot (TakeCompileSlot; false when none came), starts the
/// compiler, collects its output while it runs, gives the slot back once it
/// has ended, and relays the output. An argument list that the kernel finds
/// too long is refused too.
bool ExecuteAndRelay(const std::string& path, const TStrArray& args);

/// Writes an empty line, then "Error: " and `text`.
void ReportError(std::string_view text);
