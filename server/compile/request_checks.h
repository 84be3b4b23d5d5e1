// What a compile request may use: the compiler paths the site allows, the
// source folders (each login's own where an entry names "{{USER}}") and the
// request's project within them (planned as the sandbox's folders), and the
// compiler's environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/text.h"
#include "server/compile/refusal.h"
#include "server/compile/sandbox.h"
#include "server/compile/settings.h"
#include "server/compile/unique_fd.h"

/// Where a setting's entry names the document root (DOCUMENT_ROOT).
inline constexpr std::string_view kDocRootPlaceholder = "{{DOCROOT}}";

/// Where an entry of KILNSERV_SOURCES names the request's login.
inline constexpr std::string_view kLoginPlaceholder = "{{USER}}";

/// A placeholder and what it stands for in this request.
struct TPlaceholder {
  std::string_view Name;
  std::string Value;
};

/// `text` with every placeholder's name replaced by its value, in one walk
/// from the start: a value put in is never searched for names again, so a
/// login cannot bring in a document root, nor the other way round. Linear in
/// the size of `text` and of what is put in.
std::string ExpandPlaceholders(std::string_view text, const std::vector<TPlaceholder>& placeholders);

/// Replaces every "{{DOCROOT}}" in `path` by DOCUMENT_ROOT.
void ExpandDocRoot(std::string& path);

/// The request's login as the web server checked it: REMOTE_USER when
/// AUTH_TYPE is set as well, else "". A web server sets AUTH_TYPE only where
/// it asked for the login itself, while nginx passes REMOTE_USER from any
/// Authorization header, checked or not.
std::string RequestLogin();

/// True when `login` may stand for "{{USER}}" in a folder's path: 1 to 64
/// bytes of ASCII letters, digits, ".", "_", "-" and "@", not beginning with
/// "." (so never "." or "..", a hidden folder, nor more than one folder).
bool LoginUsable(std::string_view login);

/// True when a KILNSERV_SOURCES entry is each login's own ("{{USER}}" in it).
bool NamesLogin(std::string_view entry);

/// The folder that holds the logins' folders of an entry that names the
/// login: the part of the entry before "{{USER}}" up to its last "/",
/// without that "/" ("/srv/kiln/users" for "/srv/kiln/users/{{USER}}").
std::string LoginsFolderOf(std::string_view entry);

/// The compiler paths this site allows: the entries of settings.Compilers,
/// each expanded by ExpandDocRoot.
TStrArray AllowedCompilers(const TServerSettings& settings);

/// True when the allowed compilers `allowed` (AllowedCompilers) are the
/// single entry "*", which lets any path through.
bool AnyCompilerAllowed(const TStrArray& allowed);

/// True when the expanded `path` equals an allowed entry byte for byte, or
/// AnyCompilerAllowed.
bool CompilerAllowed(const TServerSettings& settings, const std::string& path);

/// True when `path` names a regular file this process can open for
/// reading. A path holding a zero byte is not accessible.
bool FileAccessible(const std::string& path);

/// The refusal "not_regular" when the file to compile, the first of
/// `args`, exists and is not a regular file (a FIFO, a device, a folder);
/// else nullopt. Its real path is looked at through a descriptor that opens
/// nothing (O_PATH) and follows no link, so that neither a FIFO nor a link
/// put there since holds this process or passes. A file that does not exist
/// is left to other checks.
std::optional<TRefusal> SourceNotRegular(const TStrArray& args);

/// The real path of `path` (relative to the working directory), or "" when
/// it does not exist or holds a zero byte.
std::string RealPath(const std::string& path);

/// The entries of settings.Sources for a request with `login` (usable, or
/// "" for none): each with "{{DOCROOT}}" and "{{USER}}" put in. Without a
/// login an entry that names it stands for no folder and is left out, as
/// an empty one is.
TStrArray SourceEntries(const TServerSettings& settings, const std::string& login);

/// The folders the web server serves as it tells kilnserv: the entries of
/// KILNSERV_SERVED (a web server whose DOCUMENT_ROOT is not the one it
/// serves, as lighttpd's for an aliased CGI program, sets it) and
/// DOCUMENT_ROOT, as real paths; those that do not exist are left out.
TStrArray ServedFolders(const TServerSettings& settings);

/// The folders that the compiler for `path` with `args` sees: the source
/// folders of the request's login (RequestLogin), settings.SandboxRead and the compiler's folder read-only,
/// the project read-write, held open by a descriptor opened without following links, and a private working
/// directory that holds the compiler when it lies in the real one. The refusal when no source folder is set,
/// an entry names the login and the request's login is not usable (LoginUsable), no entry is left for a
/// request without a login, a source folder is a served folder (ServedFolders) or lies inside one or holds
/// one, the real path of the file to compile, the first argument, does not exist, does not lie inside a
/// source folder, or lies directly in one instead of in a project below it,
/// or is not a regular file (SourceNotRegular), or when this process cannot write into the project, or its
/// file system is below the free space guard of settings.MinFreeMiB (BelowFreeSpaceGuard). The compiler's
/// environment is CompilerEnvironment with the project as HOME.
std::optional<TRefusal> PlanConfinement(const TServerSettings& settings, const std::string& path,
                                        const TStrArray& args, TSandboxPlan& plan);

/// The folder of the file to compile (the real path of args[0]), opened
/// (O_PATH): the project of a run without a sandbox, whose compiles take
/// turns. Invalid when there is no such file.
TUniqueFd OpenUnconfinedProject(const TStrArray& args);

/// The compiler's environment, "NAME=value" each: this process's PATH,
/// LANG, LC_*, TZ and the names in `listed` (KILNSERV_COMPILER_ENV) but
/// TERM, and nothing else of what the web server passed (no request headers, no
/// client address, no settings); HOME is `home`, or this process's HOME
/// when `home` is "".
TStrArray CompilerEnvironment(const TStrArray& listed, const std::string& home);
