// What a compile request may use: the compiler paths the site allows, the
// source folders and the request's project within them (planned as the
// sandbox's folders), and the compiler's environment.
#pragma once

#include <string>

#include "common/text/text.h"
#include "server/compile/compile_log.h"
#include "server/compile/sandbox.h"
#include "server/compile/settings.h"

/// Replaces every "{{DOCROOT}}" in `path` by DOCUMENT_ROOT.
void ExpandDocRoot(std::string& path);

/// The compiler paths this site allows: the entries of settings.Compilers,
/// each expanded by ExpandDocRoot.
TStrArray AllowedCompilers(const TServerSettings& settings);

/// True when the expanded `path` equals an allowed entry byte for byte, or
/// the list is the single entry "*".
bool CompilerAllowed(const TServerSettings& settings, const std::string& path);

/// True when `path` names a regular file this process can open for
/// reading. A path holding a zero byte is not accessible.
bool FileAccessible(const std::string& path);

/// The real path of `path` (relative to the working directory), or "" when
/// it does not exist or holds a zero byte.
std::string RealPath(const std::string& path);

/// The source folders: the entries of settings.Sources, each expanded by
/// ExpandDocRoot, then made real paths. Folders that do not exist are left
/// out; with no entries, there are none.
TStrArray SourceFolders(const TServerSettings& settings);

/// The folders that the compiler for `path` with `args` sees: the source
/// folders, settings.SandboxRead and the compiler's folder read-only, the
/// project read-write, held open by a descriptor opened without following
/// links, and a private working directory that holds the compiler when it
/// lies in the real one. False (with the refusal on the page and its reason
/// word in `record`) when no source folder is set, a source folder is the
/// document root or lies inside it or holds it, the real path of the file
/// to compile, the first argument, does not exist, does not lie inside a
/// source folder, or lies directly in one instead of in a project below it,
/// or when this process cannot write into the project, or its file system
/// has less than settings.MinFreeMiB MiB free. The compiler's environment
/// is CompilerEnvironment with the project as HOME.
bool PlanConfinement(const TServerSettings& settings, TCompileRecord& record, const std::string& path,
                     const TStrArray& args, TSandboxPlan& plan);

/// The compiler's environment, "NAME=value" each: this process's PATH,
/// LANG, LC_*, TZ and the names in `listed` (KILNSERV_COMPILER_ENV) but
/// TERM, and nothing else of what the web server passed (no request headers, no
/// client address, no settings); HOME is `home`, or this process's HOME
/// when `home` is "".
TStrArray CompilerEnvironment(const TStrArray& listed, const std::string& home);
