#include "server/compile/request_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/text/text.h"
#include "server/compile/folder_path.h"
#include "server/compile/project_folder.h"
#include "server/compile/run_watch.h"
#include "server/runtime/cgi_env.h"

namespace {

constexpr std::string_view kAnyCompiler = "*";
constexpr size_t kLongestLogin = 64;

TPlaceholder DocRoot() { return {kDocRootPlaceholder, CgiEnv.DocumentRoot()}; }

// The entries of a ":"-separated setting with `placeholders` put in; an
// empty entry is dropped, as it names nothing.
TStrArray ExpandedEntries(const TStrArray& entries, const std::vector<TPlaceholder>& placeholders) {
  TStrArray expanded;
  for (const std::string& entry : entries) {
    std::string text = ExpandPlaceholders(entry, placeholders);
    if (!text.empty()) expanded.push_back(std::move(text));
  }
  return expanded;
}

bool LoginByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '.' || byte == '_' || byte == '-' || byte == '@';
}

TStrArray RealFolders(const TStrArray& entries) {
  TStrArray folders;
  for (const std::string& entry : entries) {
    std::string real = RealPath(entry);
    if (!real.empty()) folders.push_back(std::move(real));
  }
  return folders;
}

// The project of the real file path `file` inside the source folder
// `folder`: the folder directly below it that holds the file; "" when the
// file does not lie below it, and `folder` itself when it lies directly in it.
std::string ProjectOf(const std::string& file, const std::string& folder) {
  if (!PathInside(file, folder)) return "";
  const size_t inside = folder.ends_with('/') ? folder.size() : folder.size() + 1;
  const size_t slash = file.find('/', inside);
  return slash == std::string::npos ? folder : file.substr(0, slash);
}

// A source folder that the web server serves: a served folder (the
// document root, or one of KILNSERV_SERVED), a folder inside one, or one
// that holds one (real paths). "" when there is none.
std::string ServedSourceFolder(const TServerSettings& settings, const TStrArray& sources) {
  for (const std::string& root : ServedFolders(settings)) {
    for (const std::string& folder : sources) {
      if (PathsOverlap(folder, root)) return folder;
    }
  }
  return "";
}

// What a project folder is, told to a request whose file `file` lies
// directly in the source folder `folder`, with the folder to make for it:
// named after the file ("/srv/kiln/src/hello" for "/srv/kiln/src/hello.pas").
std::string ProjectFolderNote(const std::string& folder, const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  const std::string stem = name.substr(0, name.find('.'));
  return "A project folder is a folder below a source folder: make one, such as " +
         (folder.ends_with('/') ? folder : folder + "/") + (stem.empty() ? "NAME" : stem) +
         ", writable by the web server, and compile the file there";
}

std::string FolderOf(const std::string& path) {
  const std::string folder = DirOfPath(path);
  return folder.empty() ? "." : folder;
}

// The source folders of this request's login, in `sources`; the refusal
// when the site sets none, the login cannot name a folder, no entry is left
// for a request without one, or one of them is served by the web server.
std::optional<TRefusal> SourceFoldersRefusal(const TServerSettings& settings, TStrArray& sources) {
  if (ExpandedEntries(settings.Sources, {DocRoot()}).empty()) {
    return TRefusal{TOutcome::NoSources, "No source folders set (KILNSERV_SOURCES)"};
  }
  // A login is a folder's name only where an entry makes it one; there it
  // must name one folder of the logins' folder, never a path out of it.
  const std::string login = RequestLogin();
  const bool per_login = std::any_of(settings.Sources.begin(), settings.Sources.end(), NamesLogin);
  if (per_login && !login.empty() && !LoginUsable(login)) {
    return TRefusal{TOutcome::LoginNotUsable, "Login name not usable in a folder: ", EscapedBytes(login)};
  }
  const TStrArray entries = SourceEntries(settings, login);
  if (entries.empty()) return TRefusal{TOutcome::NoLogin, "This server compiles only for logged-in users"};
  // Folders that do not exist are left out.
  sources = RealFolders(entries);
  const std::string served = ServedSourceFolder(settings, sources);
  if (!served.empty()) {
    return TRefusal{TOutcome::ServedSources, "Source folder is served by the web server: ", served};
  }
  return std::nullopt;
}

// The project of the file to compile, `source` as the request names it and `file` as it really is
// (RealPath), in `project`; the refusal when the file does not exist, lies outside `sources`, or
// directly in one of them.
std::optional<TRefusal> ProjectRefusal(const TStrArray& sources, const std::string& source,
                                       const std::string& file, std::string& project) {
  if (file.empty()) return TRefusal{TOutcome::SourceNotFound, "Source not found: ", source};
  // The deepest source folder that holds the file gives its project.
  for (const std::string& folder : sources) {
    const std::string candidate = ProjectOf(file, folder);
    if (candidate.size() > project.size()) project = candidate;
  }
  if (project.empty()) {
    return TRefusal{TOutcome::OutsideSources, "Source not in an allowed folder: ", source};
  }
  // A project shared by every file of its source folder would let one
  // request write into all the others.
  if (std::find(sources.begin(), sources.end(), project) != sources.end()) {
    return TRefusal{TOutcome::NotInProject, "Source not in a project folder: ", source,
                    ProjectFolderNote(project, file)};
  }
  return std::nullopt;
}

// The refusal of `source`, really `file`, when that is not a regular file.
std::optional<TRefusal> FileNotRegular(const std::string& source, const std::string& file) {
  if (file.empty()) return std::nullopt;
  const TUniqueFd fd(open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (fd.Valid() && fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) return std::nullopt;
  return TRefusal{TOutcome::NotRegular, "Source not a regular file: ", source};
}

// The refusal of the project `project` held by `fd`: gone since it was
// checked, not writable, or on a file system below the free space guard.
std::optional<TRefusal> HeldProjectRefusal(const TServerSettings& settings, const std::string& project,
                                           const TUniqueFd& fd) {
  if (!fd.Valid()) return TRefusal{TOutcome::ProjectChanged, "Project changed while waiting: ", project};
  if (!FolderWritable(fd.Get())) {
    return TRefusal{TOutcome::ProjectNotWritable, "Project not writable by the server: ", project};
  }
  if (BelowFreeSpaceGuard(fd.Get(), settings.MinFreeMiB)) {
    return TRefusal{TOutcome::DiskFull, "Server disk nearly full"};
  }
  return std::nullopt;
}

// The compiler as named and, behind a symbolic link, as it really is: one
// that lies in the working directory is held by the private one too, any
// other is seen by its folder.
void AddCompilerFolders(const std::string& path, TSandboxPlan& plan) {
  for (const std::string& compiler : {path, RealPath(path)}) {
    const std::string folder = RealPath(FolderOf(compiler));
    if (folder == plan.WorkDir) {
      plan.WorkDirEntries.push_back(compiler.substr(compiler.rfind('/') + 1));
    } else if (!folder.empty()) {
      plan.ReadOnly.push_back(folder);
    }
  }
}

}  // namespace

std::string ExpandPlaceholders(std::string_view text, const std::vector<TPlaceholder>& placeholders) {
  std::string expanded;
  expanded.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const auto starts_here = [rest = text.substr(at)](const TPlaceholder& placeholder) {
      return !placeholder.Name.empty() && rest.starts_with(placeholder.Name);
    };
    const auto found = std::find_if(placeholders.begin(), placeholders.end(), starts_here);
    if (found == placeholders.end()) {
      expanded += text[at++];
    } else {
      expanded += found->Value;
      at += found->Name.size();
    }
  }
  return expanded;
}

void ExpandDocRoot(std::string& path) { path = ExpandPlaceholders(path, {DocRoot()}); }

std::string RequestLogin() { return CgiEnv.AuthType().empty() ? "" : CgiEnv.RemoteUser(); }

bool LoginUsable(std::string_view login) {
  return !login.empty() && login.size() <= kLongestLogin && !login.starts_with('.') &&
         std::all_of(login.begin(), login.end(), LoginByte);
}

bool NamesLogin(std::string_view entry) { return entry.find(kLoginPlaceholder) != std::string_view::npos; }

std::string LoginsFolderOf(std::string_view entry) {
  const std::string_view before = entry.substr(0, entry.find(kLoginPlaceholder));
  const size_t slash = before.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view(".") : before.substr(0, slash));
}

TStrArray AllowedCompilers(const TServerSettings& settings) {
  return ExpandedEntries(settings.Compilers, {DocRoot()});
}

bool AnyCompilerAllowed(const TStrArray& allowed) {
  return allowed.size() == 1 && allowed[0] == kAnyCompiler;
}

bool CompilerAllowed(const TServerSettings& settings, const std::string& path) {
  const TStrArray allowed = AllowedCompilers(settings);
  if (AnyCompilerAllowed(allowed)) return true;
  for (const std::string& entry : allowed) {
    if (entry == path) return true;
  }
  return false;
}

std::string RealPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result = real;
  free(real);
  return result;
}

bool FileAccessible(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Read-only and non-blocking: testing must neither lock the file against
  // a concurrent run nor hang on a FIFO.
  const TUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  return fd.Valid() && fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<TRefusal> SourceNotRegular(const TStrArray& args) {
  const std::string& source = args.empty() ? "" : args[0];
  return FileNotRegular(source, RealPath(source));
}

TStrArray SourceEntries(const TServerSettings& settings, const std::string& login) {
  TStrArray entries;
  for (const std::string& entry : settings.Sources) {
    if (!login.empty() || !NamesLogin(entry)) entries.push_back(entry);
  }
  return ExpandedEntries(entries, {DocRoot(), {kLoginPlaceholder, login}});
}

TStrArray ServedFolders(const TServerSettings& settings) {
  TStrArray served = ExpandedEntries(settings.Served, {DocRoot()});
  served.push_back(CgiEnv.DocumentRoot());
  return RealFolders(served);
}

std::optional<TRefusal> PlanConfinement(const TServerSettings& settings, const std::string& path,
                                        const TStrArray& args, TSandboxPlan& plan) {
  TStrArray sources;
  if (auto refusal = SourceFoldersRefusal(settings, sources)) return refusal;
  std::string project;
  const std::string& source = args.empty() ? "" : args[0];
  const std::string file = RealPath(source);
  if (auto refusal = ProjectRefusal(sources, source, file, project)) return refusal;
  if (auto refusal = FileNotRegular(source, file)) return refusal;
  // Held open from here on: what the compiler gets is the folder checked now.
  TUniqueFd project_fd = OpenFolderNoLinks(project);
  if (auto refusal = HeldProjectRefusal(settings, project, project_fd)) return refusal;
  plan.WorkDir = RealPath(".");
  plan.ReadOnly = sources;
  for (const std::string& folder : RealFolders(ExpandedEntries(settings.SandboxRead, {DocRoot()}))) {
    plan.ReadOnly.push_back(folder);
  }
  AddCompilerFolders(path, plan);
  plan.ReadWrite.push_back({project, std::move(project_fd)});
  plan.Environment = CompilerEnvironment(settings.CompilerEnv, project);
  // A device folder unfit for it leaves each device on its own mount: the compile runs the same,
  // and the setup check tells why.
  std::string unfit;
  if (!settings.Devices.empty()) plan.Devices = OpenDeviceFolder(settings.Devices, unfit);
  return std::nullopt;
}

TUniqueFd OpenUnconfinedProject(const TStrArray& args) {
  const std::string file = args.empty() ? "" : RealPath(args[0]);
  if (file.empty()) return TUniqueFd();
  return TUniqueFd(open(FolderOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

TStrArray CompilerEnvironment(const TStrArray& listed, const std::string& home) {
  const auto kept = [&listed, &home](std::string_view name) {
    if (name == "HOME") return home.empty();
    // The compiler's standard output is a terminal that leads to a page:
    // a compiler that knew a terminal type would colour its lines.
    if (name == "TERM") return false;
    return name == "PATH" || name == "LANG" || name == "TZ" || name.starts_with("LC_") ||
           std::find(listed.begin(), listed.end(), name) != listed.end();
  };
  TStrArray environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (kept(text.substr(0, text.find('=')))) environment.emplace_back(text);
  }
  if (!home.empty()) environment.push_back("HOME=" + home);
  return environment;
}
