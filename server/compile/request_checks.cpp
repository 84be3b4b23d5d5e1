#include "server/compile/request_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "server/compile/project_folder.h"
#include "server/compile/refusal.h"
#include "server/runtime/runtime.h"

namespace {

constexpr std::string_view kDocRootPlaceholder = "{{DOCROOT}}";
constexpr std::string_view kAnyCompiler = "*";

// The entries of a ":"-separated setting, each expanded by ExpandDocRoot;
// an empty entry is dropped, as it names nothing.
TStrArray ExpandedEntries(TStrArray entries) {
  for (std::string& entry : entries) ExpandDocRoot(entry);
  std::erase(entries, "");
  return entries;
}

TStrArray RealFolders(const TStrArray& entries) {
  TStrArray folders;
  for (const std::string& entry : entries) {
    std::string real = RealPath(entry);
    if (!real.empty()) folders.push_back(std::move(real));
  }
  return folders;
}

// Whether the real path `inner` is `outer` or lies inside it.
bool Within(const std::string& inner, const std::string& outer) {
  return inner == outer || inner.starts_with(outer.ends_with('/') ? outer : outer + "/");
}

// The project of the real file path `file` inside the source folder
// `folder`: the folder directly below it that holds the file; "" when the
// file does not lie below it, and `folder` itself when it lies directly in it.
std::string ProjectOf(const std::string& file, const std::string& folder) {
  if (file == folder || !Within(file, folder)) return "";
  const size_t inside = folder.ends_with('/') ? folder.size() : folder.size() + 1;
  const size_t slash = file.find('/', inside);
  return slash == std::string::npos ? folder : file.substr(0, slash);
}

// A source folder that the web server serves: the document root, a folder
// inside it, or one that holds it (real paths). "" when there is none, or
// no document root.
std::string ServedSourceFolder(const TStrArray& sources) {
  const std::string root = RealPath(CgiEnv.DocumentRoot());
  if (root.empty()) return "";
  for (const std::string& folder : sources) {
    if (Within(folder, root) || Within(root, folder)) return folder;
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const std::string folder = DirOfPath(path);
  return folder.empty() ? "." : folder;
}

}  // namespace

void ExpandDocRoot(std::string& path) { path = ReplaceAll(path, kDocRootPlaceholder, CgiEnv.DocumentRoot()); }

TStrArray AllowedCompilers(const TServerSettings& settings) { return ExpandedEntries(settings.Compilers); }

bool CompilerAllowed(const TServerSettings& settings, const std::string& path) {
  const TStrArray allowed = AllowedCompilers(settings);
  if (allowed.size() == 1 && allowed[0] == kAnyCompiler) return true;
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

TStrArray SourceFolders(const TServerSettings& settings) {
  return RealFolders(ExpandedEntries(settings.Sources));
}

bool PlanConfinement(const TServerSettings& settings, TCompileRecord& record, const std::string& path,
                     const TStrArray& args, TSandboxPlan& plan) {
  if (ExpandedEntries(settings.Sources).empty()) {
    return ReportRefusal(record, "no_sources", "No source folders set (KILNSERV_SOURCES)");
  }
  const TStrArray sources = SourceFolders(settings);
  const std::string served = ServedSourceFolder(sources);
  if (!served.empty()) {
    return ReportRefusedPath(record, "served_sources", "Source folder is served by the web server: ", served);
  }
  const std::string& source = args.empty() ? "" : args[0];
  const std::string file = RealPath(source);
  if (file.empty()) {
    return ReportRefusedPath(record, "source_not_found", "Source not found: ", source);
  }
  // The deepest source folder that holds the file gives its project.
  std::string project;
  for (const std::string& folder : sources) {
    const std::string candidate = ProjectOf(file, folder);
    if (candidate.size() > project.size()) project = candidate;
  }
  if (project.empty()) {
    return ReportRefusedPath(record, "outside_sources", "Source not in an allowed folder: ", source);
  }
  // A project shared by every file of its source folder would let one
  // request write into all the others.
  if (std::find(sources.begin(), sources.end(), project) != sources.end()) {
    return ReportRefusedPath(record, "not_in_project", "Source not in a project folder: ", source);
  }
  // Held open from here on: what the compiler gets is the folder checked now.
  TUniqueFd project_fd = OpenFolderNoLinks(project);
  if (!project_fd.Valid()) {
    return ReportRefusedPath(record, "project_changed", "Project changed while waiting: ", project);
  }
  if (!FolderWritable(project_fd.Get())) {
    return ReportRefusedPath(record, "project_not_writable", "Project not writable by the server: ", project);
  }
  if (FreeMiB(project_fd.Get()) < static_cast<unsigned long>(settings.MinFreeMiB)) {
    return ReportRefusal(record, "disk_full", "Server disk nearly full");
  }
  plan.WorkDir = RealPath(".");
  plan.ReadOnly = sources;
  for (const std::string& folder : RealFolders(ExpandedEntries(settings.SandboxRead))) {
    plan.ReadOnly.push_back(folder);
  }
  // The compiler as named and, behind a symbolic link, as it really is: one
  // that lies in the working directory is held by the private one too, any
  // other is seen by its folder.
  for (const std::string& compiler : {path, RealPath(path)}) {
    const std::string folder = RealPath(FolderOf(compiler));
    if (folder == plan.WorkDir) {
      plan.WorkDirEntries.push_back(compiler.substr(compiler.rfind('/') + 1));
    } else if (!folder.empty()) {
      plan.ReadOnly.push_back(folder);
    }
  }
  plan.ReadWrite.push_back({project, std::move(project_fd)});
  plan.Environment = CompilerEnvironment(settings.CompilerEnv, project);
  return true;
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
