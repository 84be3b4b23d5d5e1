#include "server/compile/setup_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "common/wire/compile_form.h"
#include "server/compile/fd_io.h"
#include "server/compile/folder_path.h"
#include "server/compile/lazarus_build.h"
#include "server/compile/process.h"
#include "server/compile/request_checks.h"
#include "server/compile/run_limits.h"
#include "server/compile/sandbox.h"
#include "server/runtime/runtime_text.h"

namespace {

// The document root of Debian's web servers and the CGI folder are served
// whatever the configuration says.
constexpr const char* kAlwaysServed[] = {"/var/www/html", "/usr/lib/cgi-bin"};

// Where Debian's web servers keep the configuration they are running with.
constexpr const char* kServerConfigurations[] = {
    "/etc/apache2/apache2.conf",   "/etc/apache2/sites-enabled", "/etc/apache2/conf-enabled",
    "/etc/nginx/nginx.conf",       "/etc/nginx/sites-enabled",   "/etc/nginx/conf.d",
    "/etc/lighttpd/lighttpd.conf", "/etc/lighttpd/conf-enabled",
};

// Handed to each run separately, so several compilers do not share one allowance.
constexpr int kCheckSeconds = 20;  // for the confined /bin/true and the compiler's version

// The run of a check: its time alone is bounded.
TRunBounds CheckRunBounds() {
  TRunBounds bounds;
  bounds.TimeSeconds = kCheckSeconds;
  return bounds;
}

// Settings is a reference, so the context must not outlive the settings given to RunSetupCheck.
struct TCheckContext {
  const TServerSettings& Settings;
  std::string User;       // this process's user name
  std::string OwnFolder;  // kilnserv's folder: the web server's working directory for it
  TStrArray Served;       // real paths of the folders the web servers serve
};

// Callers pass the remedy whatever the outcome, and it is dropped here when `ok` is true. This
// lets them write one call for both outcomes.
void Add(std::vector<TCheckFinding>& findings, bool ok, std::string what, std::string fix = "") {
  findings.push_back({ok, std::move(what), ok ? "" : std::move(fix)});
}

void Warn(std::vector<TCheckFinding>& findings, std::string what, std::string fix) {
  findings.push_back({true, std::move(what), std::move(fix), true});
}

// The names in the folder `path` (without "." and ".."), or none.
TStrArray FolderEntries(const std::string& path) {
  TStrArray names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// With `follow` false a symbolic link to a folder does not count as a folder.
bool IsFolder(const std::string& path, bool follow = true) {
  struct stat info;
  return (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0 && S_ISDIR(info.st_mode);
}

// The real paths of what the web servers serve: Debian's folders, those of
// their configurations, and those kilnserv is told of (DOCUMENT_ROOT,
// KILNSERV_SERVED) as a compile would be.
TStrArray ServedByWebServers(const TServerSettings& settings) {
  TStrArray served = ServedFolders(settings);
  const auto add = [&served](const std::string& folder) {
    const std::string real = RealPath(folder);
    if (!real.empty()) served.push_back(real);
  };
  for (const char* folder : kAlwaysServed) add(folder);
  for (const char* configuration : kServerConfigurations) {
    TStrArray files = {configuration};
    if (IsFolder(configuration)) {
      files.clear();
      for (const std::string& name : FolderEntries(configuration))
        files.push_back(std::string(configuration) + "/" + name);
    }
    for (const std::string& file : files) {
      for (const std::string& folder : ServedFoldersIn(ReadSmallFile(file))) add(folder);
    }
  }
  return served;
}

void CheckSettings(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const TServerSettings& settings = context.Settings;
  for (const std::string& problem : settings.Problems) {
    Add(findings, false, "setting: " + problem, "correct it; no compile runs until then");
  }
  if (settings.Problems.empty()) Add(findings, true, "every setting keeps to the rule");
}

// The sandbox's /dev: the site's device folder in one mount, or a mount for each device. The
// folder when it is used, for the check's own run.
TUniqueFd CheckDevices(const std::string& folder, std::vector<TCheckFinding>& findings) {
  if (folder.empty()) {
    Add(findings, true, "the sandbox's /dev: a mount for each device (KILNSERV_DEVICES is not set)");
    return TUniqueFd();
  }
  std::string why;
  TUniqueFd opened = OpenDeviceFolder(folder, why);
  if (opened.Valid()) {
    Add(findings, true, "the sandbox's /dev: " + folder + " (KILNSERV_DEVICES), in one mount");
  } else {
    const std::string what =
        "the sandbox's /dev: " + folder +
        " (KILNSERV_DEVICES) is not used, so each device takes a mount of its own: " + why;
    Warn(findings, what,
         "as root, make it as the package does: systemd-tmpfiles --create /usr/lib/tmpfiles.d/kilnserv.conf");
  }
  return opened;
}

void CheckSandbox(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  if (!context.Settings.Sandbox) {
    Add(findings, true, "the sandbox is off (KILNSERV_SANDBOX=off): compilers run unconfined");
    return;
  }
  TSandboxPlan plan;
  plan.WorkDir = "/";
  plan.Devices = CheckDevices(context.Settings.Devices, findings);
  TCompilerStreams streams;
  std::string reason;
  const TStartResult started = SandboxStart(plan, context.Settings.Limits, "/bin/true", {}, streams, reason);
  TCompilerRun run;
  if (started.Kind == TStartKind::Started) {
    streams.Input.Reset();
    CollectCompilerRun(started.Pid, streams, run, CheckRunBounds());
    if (SandboxOutcome(run, reason) == TSandboxOutcome::Ran && run.Status == 0) {
      Add(findings, true, "bubblewrap runs a confined /bin/true as " + context.User);
      return;
    }
    if (reason.empty()) reason = "/bin/true ended with status " + IntToText(run.Status);
  } else if (reason.empty()) {
    reason = "it cannot be started";
  }
  Add(findings, false, "bubblewrap cannot run a confined /bin/true as " + context.User + ": " + reason,
      "apt install bubblewrap, and let users make namespaces (sysctl kernel.unprivileged_userns_clone=1)");
}

// The name of the group `gid`, or its number.
std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The group of `folder` when it is neither root's nor this user's own: a
// login's, shared with its developer through a share; 0 otherwise.
gid_t SharedGroupOf(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || info.st_gid == getegid()) return 0;
  return info.st_gid;
}

// The start of a fix that makes this user a member of the group `gid`; ""
// when it is one.
std::string JoinGroupStep(const TCheckContext& context, gid_t gid) {
  if (InGroup(gid)) return "";
  return "adduser " + context.User + " " + GroupName(gid) + " (then restart the web server), ";
}

// How to let this user create files in `project`, which lies in `folder`:
// a folder of root's gives its projects to this user; a folder of a shared
// group keeps each project in that group, writable by it, and its new
// folders too (set-group-id), with this user a member of it.
std::string ProjectFix(const TCheckContext& context, const std::string& folder, const std::string& project) {
  const gid_t shared = SharedGroupOf(folder);
  if (shared == 0) return "chown -R " + context.User + ": " + project + " && chmod -R u+rwX " + project;
  return JoinGroupStep(context, shared) + "chgrp -R " + GroupName(shared) + " " + project +
         " && chmod -R g+rwX " + project + " && find " + project + " -type d -exec chmod g+s {} +";
}

// How to let this user list the source folder `folder`: through its shared group, or by all.
std::string ReadFolderFix(const TCheckContext& context, const std::string& folder) {
  const gid_t shared = SharedGroupOf(folder);
  if (shared == 0) return "chmod 755 " + folder;
  return JoinGroupStep(context, shared) + "chmod g+rx " + folder;
}

// Checks each project of the source folder `folder`; returns how many it has.
size_t CheckProjects(const TCheckContext& context, const std::string& folder,
                     std::vector<TCheckFinding>& findings) {
  size_t projects = 0;
  for (const std::string& name : FolderEntries(folder)) {
    const std::string project = folder + "/" + name;
    if (name.starts_with('.') || !IsFolder(project, false)) continue;
    ++projects;
    // A new file needs both: writing the folder and reaching into it.
    const bool writable = access(project.c_str(), W_OK | X_OK) == 0;
    Add(findings, writable,
        "project " + project + (writable ? " is" : " is not") + " writable by " + context.User,
        writable ? "" : ProjectFix(context, folder, project));
  }
  return projects;
}

// Whether the folder that `entry` names, called `kind` ("source folder"),
// exists, is not served and is not writable by this user, as a source
// folder must be; its real path, or "" when it does not exist.
std::string CheckFolderPlace(const TCheckContext& context, const std::string& kind, const std::string& entry,
                             std::vector<TCheckFinding>& findings) {
  const std::string folder = RealPath(entry);
  if (folder.empty() || !IsFolder(folder)) {
    Add(findings, false, kind + " " + entry + " does not exist", "install -d -m 755 " + entry);
    return "";
  }
  std::string served;
  for (const std::string& root : context.Served) {
    if (PathsOverlap(folder, root)) served = root;
  }
  Add(findings, served.empty(),
      kind + " " + folder +
          (served.empty() ? " is not served by the web server"
                          : " is served by the web server (" + served + ")"),
      "keep the sources outside what the web server serves, for example in /srv/kiln/src");
  const bool writable = access(folder.c_str(), W_OK) == 0;
  Add(findings, !writable,
      kind + " " + folder + (writable ? " is" : " is not") + " writable by " + context.User,
      "chown root: " + folder + " && chmod 755 " + folder + " (only its projects are the web server's)");
  return folder;
}

// Checks the source folder that `entry` names and its projects; returns how many it has.
size_t CheckSourceFolder(const TCheckContext& context, const std::string& entry,
                         std::vector<TCheckFinding>& findings) {
  const std::string folder = CheckFolderPlace(context, "source folder", entry, findings);
  if (folder.empty()) return 0;
  // Its projects cannot be found, let alone compiled, in a folder this user cannot list.
  if (access(folder.c_str(), R_OK | X_OK) != 0) {
    Add(findings, false, "source folder " + folder + " cannot be read by " + context.User,
        ReadFolderFix(context, folder));
    return 0;
  }
  return CheckProjects(context, folder, findings);
}

// An entry that names the login: the folder of the logins' folders is
// checked as a source folder is, and so is each login's folder in it;
// returns how many projects they have.
size_t CheckLoginEntry(const TCheckContext& context, const std::string& entry,
                       std::vector<TCheckFinding>& findings) {
  Add(findings, true,
      "source folder " + entry +
          " is each login's own: the web server must ask for a login before kilnserv runs (a request "
          "without one compiles nothing there)");
  const std::string logins = LoginsFolderOf(entry);
  if (CheckFolderPlace(context, "logins' folder", logins, findings).empty()) return 0;
  size_t projects = 0;
  for (const std::string& name : FolderEntries(logins)) {
    const std::string folder = ExpandPlaceholders(entry, {{kLoginPlaceholder, name}});
    if (LoginUsable(name) && IsFolder(folder)) projects += CheckSourceFolder(context, folder, findings);
  }
  return projects;
}

void CheckSources(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const TServerSettings& settings = context.Settings;
  if (settings.Sources.empty()) {
    Add(findings, false, "KILNSERV_SOURCES is not set: no compile runs",
        "set KILNSERV_SOURCES=/srv/kiln/src in " + settings.FilePath);
    return;
  }
  size_t projects = 0;
  std::string first;  // the first source folder, where the fix makes a project
  for (std::string entry : settings.Sources) {
    ExpandDocRoot(entry);
    if (first.empty()) first = NamesLogin(entry) ? LoginsFolderOf(entry) + "/LOGIN" : entry;
    projects += NamesLogin(entry) ? CheckLoginEntry(context, entry, findings)
                                  : CheckSourceFolder(context, entry, findings);
  }
  // A file directly in a source folder is refused: until a project exists, every compile is.
  if (projects == 0) {
    Warn(findings, "no project yet in any source folder: a compile needs its file in one",
         "make a folder per project below a source folder, owned by " + context.User + ": install -d -o " +
             context.User + " -g " + context.User + " " + first + "/NAME");
  }
}

// Why the runtime folder is not safe and how to mend it, as a finding; it
// is made when missing, as a compile would. A fix never removes the folder
// for kilnserv to make again: in /run (the package's) this user cannot.
TCheckFinding RuntimeFolderFinding(const std::string& path, const std::string& user) {
  const std::string what = "runtime folder " + path + " is not safe: ";
  const std::string make = "install -d -o " + user + " -g " + user + " -m 700 " + path;
  const std::string own = "chown " + user + ": " + path + " && chmod 700 " + path;
  const std::string mode = "chmod 700 " + path;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return {false, what + "it cannot be made: " + std::strerror(errno), "as root: " + make};
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {false, what + std::strerror(errno), "as root: " + make};
  if (!S_ISDIR(info.st_mode)) {
    const char* kind = S_ISLNK(info.st_mode) ? "it is a symbolic link" : "it is not a folder";
    return {false, what + kind, "as root: rm " + path + " && " + make};
  }
  if (info.st_uid != geteuid())
    return {false, what + "it belongs to user id " + std::to_string(info.st_uid), "as root: " + own};
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {false, what + "others may write in it", mode};
  return {true, "runtime folder " + path + " is safe", ""};
}

// Which mechanism caps a compile's memory as a whole: the sum of its
// processes' resident memory, read from /proc while it runs.
void CheckMemoryCap(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const long mib = context.Settings.Limits.MemoryMiB;
  Add(findings, true,
      mib == 0 ? "memory of a compile: no cap (KILNSERV_MEMORY_LIMIT=0)"
               : "memory of a compile: its processes together at most " + std::to_string(mib) +
                     " MiB, their resident memory added up from /proc every " +
                     IntToText(kRunWatchMilliseconds) + " ms");
}

// Permission bits as three octal digits ("664").
std::string OctalBits(int bits) {
  return {static_cast<char>('0' + ((bits >> 6) & 7)), static_cast<char>('0' + ((bits >> 3) & 7)),
          static_cast<char>('0' + (bits & 7))};
}

// The mask the compiler makes its files with: KILNSERV_UMASK, else the web
// server's own, which a shell does not know (it names its own instead).
void CheckCompilerUmask(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const int set = context.Settings.Umask;
  const mode_t own = umask(0);
  umask(own);
  const int mask = set >= 0 ? set : static_cast<int>(own);
  const std::string modes = "files " + OctalBits(0666 & ~mask) + ", folders " + OctalBits(0777 & ~mask);
  Add(findings, true,
      set >= 0 ? "umask of the compiler " + OctalBits(mask) +
                     " (KILNSERV_UMASK): what a compile makes gets " + modes
               : "umask of the compiler: the web server's own (KILNSERV_UMASK is not set; this shell's, " +
                     OctalBits(mask) + ", gives " + modes + ")");
}

void CheckRuntimeFolder(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  findings.push_back(RuntimeFolderFinding(context.Settings.Slots.RuntimeDir, context.User));
}

// The first line that `store` holds.
std::string FirstLineOf(const TOutputStore& store) {
  std::string text;
  store.ForEachPiece([&text](std::string_view piece) { text += piece; });
  // Without a line end the search gives npos, and substr then returns the whole text.
  return text.substr(0, text.find_first_of("\r\n"));
}

// How the check asks a compiler for its version, and what installs it.
struct TCompilerKind {
  std::string_view VersionOption;
  std::string_view Packages;
  std::string_view Program;
};
constexpr TCompilerKind kFreePascal = {"-iV", "fp-compiler", "/usr/bin/fpc"};
// lazbuild takes "-iV" for an unknown option and exits 0.
constexpr TCompilerKind kLazarus = {"--version", "--no-install-recommends lcl-utils lcl-units-2.2",
                                    "/usr/bin/lazbuild"};

void CheckCompiler(const TCheckContext& context, const std::string& entry,
                   std::vector<TCheckFinding>& findings) {
  // The web server starts kilnserv in its own folder: a relative path is taken from there.
  const std::string path = entry.starts_with('/') ? entry : context.OwnFolder + "/" + entry;
  const std::string real = RealPath(path);
  // A link named lazbuild that leads nowhere still gets lazbuild's fix.
  const bool lazarus =
      IsLazarusBuilder(path) || std::string_view(path).substr(path.rfind('/') + 1) == kLazarusCompiler;
  const TCompilerKind& kind = lazarus ? kLazarus : kFreePascal;
  const std::string fix =
      "apt install " + std::string(kind.Packages) + ", and ln -sfn " + std::string(kind.Program) + " " + path;
  if (real.empty() || !FileAccessible(real)) {
    Add(findings, false, "compiler " + path + " does not lead to a file", fix);
    return;
  }
  TCompilerStreams streams;
  TStartResult started;
  {
    const TChildLimitsHeld held(context.Settings.Limits);
    started = AssignStream(path, {std::string(kind.VersionOption)},
                           CompilerEnvironment(context.Settings.CompilerEnv, ""), streams);
  }
  TCompilerRun run;
  if (started.Kind == TStartKind::Started) {
    streams.Input.Reset();
    CollectCompilerRun(started.Pid, streams, run, CheckRunBounds());
  }
  const bool ran = started.Kind == TStartKind::Started && run.Stop == TRunStop::None && run.Status == 0;
  Add(findings, ran,
      "compiler " + path + " (" + real + ")" +
          (ran ? " runs: version " + FirstLineOf(run.Output)
               : " does not run \"" + std::string(kind.VersionOption) + "\" (status " +
                     IntToText(run.Status) + ")"),
      fix);
  if (lazarus) findings.push_back(LazarusUnitsFinding(std::string(kLazarusDir)));
}

void CheckCompilers(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const TStrArray compilers = AllowedCompilers(context.Settings);
  if (AnyCompilerAllowed(compilers)) {
    Add(findings, true, "any compiler path is allowed (KILNSERV_COMPILERS=*): none to try");
    return;
  }
  for (const std::string& entry : compilers) CheckCompiler(context, entry, findings);
}

// nginx's fcgiwrap, started without -c, runs one CGI program at a time: a
// compile then holds every other request, a page's too, until it ends.
void CheckFcgiwrap(std::vector<TCheckFinding>& findings) {
  for (const std::string& name : FolderEntries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string process = "/proc/" + name;
    if (ReadSmallFile(process + "/comm") != "fcgiwrap\n") continue;
    TStrArray argv = SplitText(ReadSmallFile(process + "/cmdline"), std::string_view("\0", 1));
    if (argv.empty() || FcgiwrapChildren(argv) > 1) continue;
    Warn(findings,
         "fcgiwrap (process " + name +
             ") runs one CGI program at a time: each compile holds every other request",
         "give it as many children as compiles may run and wait (fcgiwrap -c N; see \"nginx with fcgiwrap\" "
         "in the guide)");
    return;
  }
}

void CheckLog(const TCheckContext& context, std::vector<TCheckFinding>& findings) {
  const std::string& path = context.Settings.LogPath;
  if (path.empty()) {
    Add(findings, true, "no compile log (KILNSERV_LOG is not set)");
    return;
  }
  // O_CREAT makes a missing log, so after this check an empty file may be there. Without O_TRUNC
  // an existing log keeps its lines.
  const TUniqueFd fd(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640));
  // Fetched directly after the open, before another call can change errno.
  const std::string why = fd.Valid() ? "" : std::strerror(errno);
  Add(findings, fd.Valid(),
      "compile log " + path + (fd.Valid() ? " is writable by " : " cannot be written by ") + context.User +
          (fd.Valid() ? "" : ": " + why),
      "install -d -o " + context.User + " " + std::string(DirOfPath(path)));
}

// A user id without an entry in the user database gives a text such as "user 33", so the findings
// can still name someone.
std::string UserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "user " + std::to_string(geteuid());
}

std::string OwnFolder() {
  std::string path(PATH_MAX, '\0');
  // readlink writes no closing zero and returns the number of bytes, so the string is cut to that
  // length; a failure, -1, leaves it empty.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  path.resize(length > 0 ? static_cast<size_t>(length) : 0);
  const std::string folder = DirOfPath(path);
  // Drops the slash at the end, turning /usr/lib/cgi-bin/ into /usr/lib/cgi-bin, because callers
  // add their own "/". A lone "/" is kept.
  return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// Gives lines such as "KILNSERV_JOBS=4  (environment)", in the order of Effective.
std::string SettingsText(const TServerSettings& settings) {
  std::string text;
  for (const TEffectiveSetting& setting : settings.Effective) {
    text += setting.Name + "=" + setting.Value + "  (" + std::string(OriginName(setting.Origin)) + ")\n";
  }
  return text;
}

std::string Unquoted(const std::string& word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
  return word;
}

// The folder that every path a match alias makes lies in: its target up to
// the last "/" before the first "$" (a group of the match put in), quotes
// taken off ("/srv/docs/" for "/srv/docs/$1").
std::string FixedFolderOf(const std::string& target) {
  const std::string path = Unquoted(target);
  const size_t group = path.find('$');
  if (group == std::string::npos) return path;
  const size_t slash = path.rfind('/', group);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The targets of lighttpd's alias.url lists in `text` (comment lines left
// out), however their pairs "URL" => "FOLDER" are spread over lines.
TStrArray LighttpdAliasTargets(const std::string& text) {
  TStrArray targets;
  constexpr std::string_view kKey = "alias.url";
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + kKey.size())) {
    const size_t open = text.find('(', at);
    const size_t close = open == std::string::npos ? open : text.find(')', open);
    if (close == std::string::npos) break;
    const std::string_view list = std::string_view(text).substr(open + 1, close - open - 1);
    for (size_t arrow = list.find("=>"); arrow != std::string_view::npos;
         arrow = list.find("=>", arrow + 2)) {
      const size_t first = list.find('"', arrow);
      const size_t last = first == std::string_view::npos ? first : list.find('"', first + 1);
      if (last == std::string_view::npos) break;
      targets.emplace_back(list.substr(first + 1, last - first - 1));
    }
    at = close;
  }
  return targets;
}

}  // namespace

TCheckFinding LazarusUnitsFinding(const std::string& lazarus_dir) {
  const std::string units = lazarus_dir + "/lcl/units";
  const bool there = IsFolder(units);
  return {there,
          "Lazarus's LCL units " + units + (there ? " are there" : " are missing: lazbuild stops at once"),
          there ? "" : "apt install --no-install-recommends lcl-units-2.2"};
}

TStrArray ServedFoldersIn(std::string_view text) {
  TStrArray folders;
  const auto add = [&folders](std::string folder) {
    if (folder.ends_with(';')) folder.pop_back();
    folder = Unquoted(folder);
    if (folder.starts_with('/')) folders.push_back(std::move(folder));
  };
  std::string uncommented;
  for (const std::string& raw : SplitText(text, "\n")) {
    const std::string line = TrimBlanks(raw);
    if (line.starts_with('#')) continue;
    uncommented += line;
    uncommented += '\n';
    TStrArray words;
    for (const std::string& word : SplitText(ReplaceAll(line, "\t", " "), " ")) {
      if (!word.empty()) words.push_back(word);
    }
    if (words.size() < 2) continue;
    const std::string& key = words[0];
    if (key == "DocumentRoot" || key == "root" || key == "alias") add(words[1]);
    if (words.size() < 3) continue;
    if (key == "Alias" || key == "ScriptAlias") add(words[2]);
    if (key == "AliasMatch" || key == "ScriptAliasMatch") add(FixedFolderOf(words[2]));
    if (key == "server.document-root" && words[1] == "=") add(words[2]);
  }
  for (std::string& folder : LighttpdAliasTargets(uncommented)) add(std::move(folder));
  return folders;
}

void WriteOut(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

std::string UsageText(std::string_view settings_file) {
  return "Usage: kilnserv --check | --help\n"
         "kilnserv is a CGI program: the web server runs it once for each compile request of kiln.\n"
         "From a shell (neither GATEWAY_INTERFACE nor REQUEST_METHOD set):\n"
         "  --check  prints every setting in effect and where it came from, then tries each piece a\n"
         "           compile needs (bubblewrap, the source folders and their projects, the runtime\n"
         "           folder, the compilers, the compile log) as the web server's user meets it: one\n"
         "           \"ok\", \"warn\" or \"FAIL\" line each, with a fix; exit status 1 after a FAIL.\n"
         "           Run as root, it checks as " +
         std::string(kWebServerUser) +
         ".\n"
         "  --help   shows this text.\n"
         "Settings: NAME=value lines in the settings file " +
         std::string(settings_file) +
         " (KILNSERV_CONFIG names\n"
         "another); a KILNSERV_ variable in kilnserv's environment wins over the file. Each setting\n"
         "and its default: /usr/share/doc/kilnserv/deploy.md.gz, \"Step 1: the settings file\".\n";
}

int FcgiwrapChildren(const TStrArray& argv) {
  int children = 1;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view count;
    if (argv[i] == "-c" && i + 1 < argv.size()) {
      count = argv[++i];
    } else if (argv[i].starts_with("-c")) {
      count = std::string_view(argv[i]).substr(2);
    } else {
      continue;
    }
    const std::optional<uint32_t> number = DecimalValue(count);
    children = number && *number <= INT_MAX ? static_cast<int>(*number) : 1;
  }
  return children;
}

std::string FindingsText(const std::vector<TCheckFinding>& findings) {
  std::string text;
  for (const TCheckFinding& finding : findings) {
    text += (!finding.Ok ? "FAIL " : finding.Warning ? "warn " : "ok   ") + finding.What + "\n";
    if (!finding.Ok || finding.Warning) text += "     fix: " + finding.Fix + "\n";
  }
  return text;
}

std::vector<TCheckFinding> BecomeWebServerUser() {
  if (geteuid() != 0) return {};
  const std::string fix = std::string("run the check as the web server's user: sudo -u USER ") + OwnFolder() +
                          "/kilnserv --check";
  const passwd* entry = getpwnam(kWebServerUser);
  if (entry == nullptr) {
    return {{false, std::string("running as root, and there is no user ") + kWebServerUser + " to check as",
             fix}};
  }
  const gid_t group = entry->pw_gid;
  const uid_t user = entry->pw_uid;
  if (initgroups(kWebServerUser, group) != 0 || setgid(group) != 0 || setuid(user) != 0) {
    return {
        {false,
         std::string("running as root, and it cannot become ") + kWebServerUser + ": " + std::strerror(errno),
         fix}};
  }
  // A process that changed its user may not read its own /proc entries
  // (its executable's path among them) until it says it may.
  prctl(PR_SET_DUMPABLE, 1);
  return {{true,
           std::string("running as root: checking as ") + kWebServerUser +
               ", the web server's user, as it meets every folder and file",
           ""}};
}

bool RunSetupCheck(const TServerSettings& settings, std::vector<TCheckFinding> findings) {
  const bool user_taken =
      std::all_of(findings.begin(), findings.end(), [](const TCheckFinding& finding) { return finding.Ok; });
  if (!user_taken) {
    // As root, every folder is writable: what the check would find tells nothing of a compile.
    WriteOut(FindingsText(findings));
    return false;
  }
  const TCheckContext context{settings, UserName(), OwnFolder(), ServedByWebServers(settings)};
  WriteOut(SettingsText(settings) + "\n");
  CheckSettings(context, findings);
  CheckSandbox(context, findings);
  CheckSources(context, findings);
  CheckCompilerUmask(context, findings);
  CheckRuntimeFolder(context, findings);
  CheckMemoryCap(context, findings);
  CheckCompilers(context, findings);
  CheckLog(context, findings);
  CheckFcgiwrap(findings);
  WriteOut(FindingsText(findings));
  return std::all_of(findings.begin(), findings.end(),
                     [](const TCheckFinding& finding) { return finding.Ok; });
}
