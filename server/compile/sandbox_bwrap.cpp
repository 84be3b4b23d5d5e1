// The sandbox made by bubblewrap: new user, mount, PID, IPC, UTS and
// cgroup namespaces, no capabilities, the system call filter of
// compile_filter.h (no sockets, so no network although the network
// namespace is the host's; no further namespaces), and a root file system
// built only of the mounts below. Bubblewrap reports the confined process
// on one descriptor, waits on another until kilnserv has put the limits on
// it, and tells on a third whether the program ran; it reads the filter
// from a fourth.
//
// Each mount costs a bubblewrap start about 0.1 ms, and under load more:
// every mount waits for the kernel's mount lock, which every other start
// holds as well. So what can be shown without a mount is: a single file
// of the system's is a copy in the sandbox's root, and /dev/shm a link;
// and /dev is one mount of a device folder where the site has one.
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/compile/compile_filter.h"
#include "server/compile/fd_io.h"
#include "server/compile/folder_path.h"
#include "server/compile/sandbox.h"

namespace {

constexpr const char* kBwrap = "/usr/bin/bwrap";

// Where bubblewrap finds the descriptors it is given (see AssignStream):
// the three of its reports, the filter, the read-write folders in plan order, then
// the files to copy and the device folder.
constexpr std::string_view kInfoFd = "3", kBlockFd = "4", kStatusFd = "5", kFilterFd = "6";
constexpr int kFirstFolderFd = 7;

enum class TMountKind { ReadOnly, ReadWrite, Symlink, Tmpfs, Device, DeviceFolder, Proc, CopiedFile };

struct TMount {
  std::string Path;
  TMountKind Kind;
  // Of a symbolic link, its target; of a read-write folder, its descriptor;
  // of a tmpfs, its size in bytes ("" for no limit); of a copied file or
  // the device folder, its descriptor.
  std::string Target;
  std::string Mode = "";  // of a copied file, its permissions in octal
};

// What the sandbox's /dev holds: the devices that compilers and the
// scripts around them use, and the shared memory folder, which is the
// sandbox's /tmp (so that both are within the one bound).
struct TDevice {
  const char* Name;
  unsigned Major, Minor;
};
constexpr TDevice kDevices[] = {{"null", 1, 3}, {"zero", 1, 5}, {"urandom", 1, 9}};
constexpr std::string_view kSharedMemory = "shm", kSharedMemoryTarget = "/tmp";
constexpr std::string_view kDeviceFolderEntries = "null, zero, urandom and shm";

// Why a device folder's entry `name` is not what the sandbox's /dev shows
// by that name; "" when it is. A device must belong to another user than
// the compiler's, who could change its mode otherwise.
std::string WrongDeviceEntry(int folder, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return name + " cannot be looked at";
  if (name == kSharedMemory) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    const bool fit = S_ISLNK(info.st_mode) && length >= 0 &&
                     target.substr(0, static_cast<size_t>(length)) == kSharedMemoryTarget;
    return fit ? "" : name + " is not a link to " + std::string(kSharedMemoryTarget);
  }
  for (const TDevice& device : kDevices) {
    if (name != device.Name) continue;
    if (!S_ISCHR(info.st_mode) || info.st_rdev != makedev(device.Major, device.Minor))
      return name + " is not the character device " + std::to_string(device.Major) + ":" +
             std::to_string(device.Minor);
    return info.st_uid == geteuid() ? name + " belongs to the user kilnserv runs as" : "";
  }
  return name + " is not one of " + std::string(kDeviceFolderEntries);
}

// Why the entries of a device folder are not those of the sandbox's /dev;
// "" when they are.
std::string WrongDeviceEntries(int folder) {
  DIR* listing = fdopendir(dup(folder));
  if (listing == nullptr) return "it cannot be listed";
  std::string wrong;
  size_t found = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++found;
    wrong = WrongDeviceEntry(folder, name);
    if (!wrong.empty()) break;
  }
  closedir(listing);
  if (wrong.empty() && found != std::size(kDevices) + 1)
    wrong = "it lacks one of " + std::string(kDeviceFolderEntries);
  return wrong;
}

// A file of the system's opened for bubblewrap to copy into the sandbox's
// root (which is read-only once built), at `Path`.
struct TCopiedFile {
  std::string Path;
  TUniqueFd Fd;
  std::string Mode;
};

// The single files that the compiler and the linker read from /etc, each
// with the content of what its links lead to: Free Pascal's configuration
// file and the loader cache. One that leads to no regular file is left out.
std::vector<TCopiedFile> OpenCopiedFiles() {
  std::vector<TCopiedFile> files;
  for (const char* path : {"/etc/fpc.cfg", "/etc/ld.so.cache"}) {
    // Not blocking: nothing is read here, and a FIFO would hold the open.
    TUniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    files.push_back({path, std::move(fd), mode});
  }
  return files;
}

// The system's own folders and files, as they are: a symbolic link stays
// one (Debian's /bin is a link into /usr), a folder or file is seen
// read-only; what does not exist is left out.
void AddAsItIs(const std::string& path, std::vector<TMount>& mounts) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISLNK(info.st_mode)) {
    mounts.push_back({path, TMountKind::ReadOnly, ""});
    return;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length <= 0) return;
  target.resize(static_cast<size_t>(length));
  mounts.push_back({path, TMountKind::Symlink, target});
}

// From /etc only what the compiler and the linker read, each by its name:
// the copied files, the folder of further configuration that Debian's
// fpc.cfg names beside the file it leads to (/etc/fpc-VERSION.cfg.d), and
// the alternatives that the compiler's own links go through.
void AddSystemConfiguration(const std::vector<TCopiedFile>& copies, int first_fd,
                            std::vector<TMount>& mounts) {
  AddAsItIs("/etc/alternatives", mounts);
  for (size_t i = 0; i < copies.size(); ++i) {
    mounts.push_back({copies[i].Path, TMountKind::CopiedFile, std::to_string(first_fd + static_cast<int>(i)),
                      copies[i].Mode});
  }
  char* real = realpath("/etc/fpc.cfg", nullptr);
  if (real == nullptr) return;
  const std::string folder = std::string(real) + ".d";
  free(real);
  struct stat info;
  if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    mounts.push_back({folder, TMountKind::ReadOnly, ""});
}

bool IsBind(TMountKind kind) { return kind == TMountKind::ReadOnly || kind == TMountKind::ReadWrite; }

// Every bubblewrap mount costs it a fresh reading of the mount table: a
// bind inside another bind of the same kind, which would show what that
// one shows already, is left out. `mounts` is in mount order.
std::vector<TMount> WithoutNestedBinds(std::vector<TMount> mounts) {
  std::vector<TMount> needed;
  for (TMount& mount : mounts) {
    // The innermost mount made so far that holds this one decides.
    const TMount* holder = nullptr;
    for (const TMount& made : needed) {
      if (PathInside(mount.Path, made.Path) && (holder == nullptr || made.Path.size() > holder->Path.size()))
        holder = &made;
    }
    // A copy is written where it lies: inside a bound folder that would be the host's folder, so
    // there the file is bound, as it is.
    if (mount.Kind == TMountKind::CopiedFile && holder != nullptr && IsBind(holder->Kind))
      mount.Kind = TMountKind::ReadOnly;
    if (IsBind(mount.Kind) && holder != nullptr && holder->Kind == mount.Kind) continue;
    needed.push_back(std::move(mount));
  }
  return needed;
}

// The private working directory, with the entries of the real one that it
// holds too; a working directory that the plan shows as a folder is seen as
// that folder instead.
void AddWorkDir(const TSandboxPlan& plan, const std::string& tmp_bytes, std::vector<TMount>& mounts) {
  const bool shown_read_only =
      std::find(plan.ReadOnly.begin(), plan.ReadOnly.end(), plan.WorkDir) != plan.ReadOnly.end();
  const bool shown_read_write =
      std::any_of(plan.ReadWrite.begin(), plan.ReadWrite.end(),
                  [&plan](const TOpenFolder& folder) { return folder.Path == plan.WorkDir; });
  if (shown_read_only || shown_read_write) return;
  mounts.push_back({plan.WorkDir, TMountKind::Tmpfs, tmp_bytes});
  for (const std::string& entry : plan.WorkDirEntries) AddAsItIs(plan.WorkDir + "/" + entry, mounts);
}

// Mounts are made in order, and a later one covers what lies at its path:
// a folder comes after every folder that holds it, and where one folder is
// named twice the read-write mount comes last. Of the mounts at one path
// only the last one counts; the others would only cost time.
std::vector<TMount> InMountOrder(std::vector<TMount> mounts) {
  std::stable_sort(mounts.begin(), mounts.end(), [](const TMount& a, const TMount& b) {
    if (a.Path.size() != b.Path.size()) return a.Path.size() < b.Path.size();
    return a.Path == b.Path && a.Kind == TMountKind::ReadOnly && b.Kind == TMountKind::ReadWrite;
  });
  std::vector<TMount> needed;
  for (size_t i = 0; i < mounts.size(); ++i) {
    if (i + 1 == mounts.size() || mounts[i + 1].Path != mounts[i].Path)
      needed.push_back(std::move(mounts[i]));
  }
  return needed;
}

// The sandbox's /dev: the device folder, else each device by its own mount
// and the shared memory folder's link.
void AddDevices(const TSandboxPlan& plan, int devices_fd, std::vector<TMount>& mounts) {
  if (plan.Devices.Valid()) {
    mounts.push_back({"/dev", TMountKind::DeviceFolder, std::to_string(devices_fd)});
    return;
  }
  for (const TDevice& device : kDevices)
    mounts.push_back({std::string("/dev/") + device.Name, TMountKind::Device, ""});
  mounts.push_back(
      {"/dev/" + std::string(kSharedMemory), TMountKind::Symlink, std::string(kSharedMemoryTarget)});
}

std::vector<TMount> Mounts(const TSandboxPlan& plan, const TRunLimits& limits,
                           const std::vector<TCopiedFile>& copies) {
  std::vector<TMount> mounts;
  for (const char* folder : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    AddAsItIs(folder, mounts);
  }
  const int first_copy_fd = kFirstFolderFd + static_cast<int>(plan.ReadWrite.size());
  AddSystemConfiguration(copies, first_copy_fd, mounts);
  // Each tmpfs is the host's memory, and bounded.
  const std::string tmp_bytes = limits.TmpMiB > 0 ? std::to_string(limits.TmpMiB << 20) : "";
  mounts.push_back({"/tmp", TMountKind::Tmpfs, tmp_bytes});
  AddDevices(plan, first_copy_fd + static_cast<int>(copies.size()), mounts);
  mounts.push_back({"/proc", TMountKind::Proc, ""});
  AddWorkDir(plan, tmp_bytes, mounts);
  for (const std::string& folder : plan.ReadOnly) mounts.push_back({folder, TMountKind::ReadOnly, ""});
  for (size_t i = 0; i < plan.ReadWrite.size(); ++i) {
    mounts.push_back({plan.ReadWrite[i].Path, TMountKind::ReadWrite, std::to_string(kFirstFolderFd + i)});
  }
  return WithoutNestedBinds(InMountOrder(std::move(mounts)));
}

void AddMountArguments(const TMount& mount, TStrArray& args) {
  switch (mount.Kind) {
    case TMountKind::ReadOnly:
      args.insert(args.end(), {"--ro-bind", mount.Path, mount.Path});
      break;
    case TMountKind::ReadWrite:
      args.insert(args.end(), {"--bind-fd", mount.Target, mount.Path});
      break;
    case TMountKind::Symlink:
      args.insert(args.end(), {"--symlink", mount.Target, mount.Path});
      break;
    case TMountKind::Tmpfs:
      if (!mount.Target.empty()) args.insert(args.end(), {"--size", mount.Target});
      args.insert(args.end(), {"--tmpfs", mount.Path});
      break;
    case TMountKind::Device:
      args.insert(args.end(), {"--dev-bind", mount.Path, mount.Path});
      break;
    case TMountKind::DeviceFolder:
      // The folder that was checked, by its descriptor: whatever its path leads to by now.
      args.insert(args.end(), {"--dev-bind", "/proc/self/fd/" + mount.Target, mount.Path});
      break;
    case TMountKind::Proc:
      args.insert(args.end(), {"--proc", mount.Path});
      break;
    case TMountKind::CopiedFile:
      args.insert(args.end(), {"--perms", mount.Mode, "--file", mount.Target, mount.Path});
      break;
  }
}

TStrArray BwrapArguments(const TSandboxPlan& plan, const TRunLimits& limits,
                         const std::vector<TCopiedFile>& copies, const std::string& path,
                         const TStrArray& args) {
  // The network namespace is shared: setting up and tearing down one of its
  // own is about a sixth of the sandbox's time, and the filter refuses every
  // socket.
  TStrArray bwrap = {"--unshare-all",
                     "--share-net",
                     "--unshare-user",
                     "--cap-drop",
                     "ALL",
                     "--die-with-parent",
                     "--new-session",
                     "--info-fd",
                     std::string(kInfoFd),
                     "--block-fd",
                     std::string(kBlockFd),
                     "--json-status-fd",
                     std::string(kStatusFd),
                     "--seccomp",
                     std::string(kFilterFd)};
  for (const TMount& mount : Mounts(plan, limits, copies)) AddMountArguments(mount, bwrap);
  // The root that bubblewrap builds the rest on is host memory too: nothing
  // is written into it, or into the folders made in it for the mounts.
  bwrap.insert(bwrap.end(), {"--remount-ro", "/"});
  // Bubblewrap searches PATH for a name without a "/"; the compiler path
  // names a file in the working directory then.
  bwrap.insert(bwrap.end(),
               {"--chdir", plan.WorkDir, "--", path.find('/') == std::string::npos ? "./" + path : path});
  bwrap.insert(bwrap.end(), args.begin(), args.end());
  return bwrap;
}

// A pipe whose read end holds the filter's whole program, for bubblewrap
// to read to its end; false when it cannot be made. The program is far
// smaller than a pipe holds.
bool FilterPipe(TPipePair& filter) {
  if (!MakePipe(filter)) return false;
  const std::string_view program = CompileFilterProgram();
  if (WriteAll(filter.Write.Get(), program) != program.size()) return false;
  filter.Write.Reset();
  return true;
}

// The outside process id of the confined process, from bubblewrap's first
// report (read to its end: bubblewrap closes it before the block is
// lifted); 0 when bubblewrap ended without one.
pid_t ReadConfinedPid(int fd) {
  std::string info;
  ReadAll(fd, info);
  constexpr std::string_view kKey = "\"child-pid\":";
  const size_t key = info.find(kKey);
  if (key == std::string::npos) return 0;
  const std::optional<uint32_t> pid = DecimalValue(
      TrimBlanks(info.substr(key + kKey.size(), info.find_first_of(",}", key) - key - kKey.size())));
  return pid ? static_cast<pid_t>(*pid) : 0;
}

// The first line of `store`, read no further than it reaches.
std::string FirstLine(const TOutputStore& store) {
  std::string line;
  bool complete = false;
  store.ForEachPiece([&](std::string_view piece) {
    if (complete) return;
    const size_t end = piece.find('\n');
    complete = end != std::string_view::npos;
    line += piece.substr(0, end);
  });
  return line;
}

}  // namespace

TUniqueFd OpenDeviceFolder(const std::string& path, std::string& why) {
  // A relative path would lead elsewhere from each web server's working directory.
  if (!path.starts_with('/')) {
    why = "it is not a full path";
    return TUniqueFd();
  }
  TUniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  struct statvfs system;
  if (!folder.Valid() || fstat(folder.Get(), &info) != 0) {
    why = "it is no folder that can be opened";
  } else if (info.st_uid == geteuid()) {
    why = "it belongs to the user kilnserv runs as, whom the compiler runs as";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others than its owner may write it";
  } else if (fstatvfs(folder.Get(), &system) != 0 || (system.f_flag & ST_NODEV) != 0) {
    why = "its file system does not allow devices (nodev)";
  } else {
    why = WrongDeviceEntries(folder.Get());
  }
  return why.empty() ? std::move(folder) : TUniqueFd();
}

TStartResult SandboxStart(const TSandboxPlan& plan, const TRunLimits& limits, const std::string& path,
                          const TStrArray& args, TCompilerStreams& streams, std::string& reason) {
  // The sandbox's first process is left behind by bubblewrap: adopted, it
  // and what it starts are counted in the compiler's memory.
  AdoptOrphans();
  TPipePair info, block, status, filter;
  if (!MakePipe(info) || !MakePipe(block) || !MakePipe(status) || !FilterPipe(filter)) {
    return {TStartKind::NoProcess};
  }
  const std::vector<TCopiedFile> copies = OpenCopiedFiles();
  std::vector<int> passed = {info.Write.Get(), block.Read.Get(), status.Write.Get(), filter.Read.Get()};
  for (const TOpenFolder& folder : plan.ReadWrite) passed.push_back(folder.Fd.Get());
  for (const TCopiedFile& copy : copies) passed.push_back(copy.Fd.Get());
  if (plan.Devices.Valid()) passed.push_back(plan.Devices.Get());
  const TStartResult started = AssignStream(kBwrap, BwrapArguments(plan, limits, copies, path, args),
                                            plan.Environment, streams, passed);
  info.Write.Reset();
  block.Read.Reset();
  status.Write.Reset();
  filter.Read.Reset();
  if (started.Kind == TStartKind::NotExecuted) reason = std::string(kBwrap) + " cannot be run";
  if (started.Kind != TStartKind::Started) return started;
  const pid_t child = started.Pid;

  const pid_t confined = ReadConfinedPid(info.Read.Get());
  if (confined > 0 && !LimitProcess(confined, limits)) {
    // Ended before the block is lifted: the program never runs unlimited.
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    reason = "the limits cannot be set";
    return {TStartKind::NotExecuted};
  }
  block.Write.Reset();  // the end of this stream lets the confined process go on
  streams.Report = std::move(status.Read);
  return started;
}

TSandboxOutcome SandboxOutcome(const TCompilerRun& run, std::string& reason) {
  // Bubblewrap reports an exit code only for a program that it has started.
  std::string report;
  run.Report.ForEachPiece([&report](std::string_view piece) { report += piece; });
  if (run.Stop != TRunStop::None || report.find("\"exit-code\"") != std::string::npos)
    return TSandboxOutcome::Ran;
  // Otherwise its error stream holds nothing but its own message.
  constexpr std::string_view kPrefix = "bwrap: ";
  reason = FirstLine(run.Error);
  if (reason.starts_with(kPrefix)) reason.erase(0, kPrefix.size());
  if (reason.starts_with("execvp ")) return TSandboxOutcome::NotExecuted;
  if (reason.starts_with("Exceeded maximum number of arguments")) return TSandboxOutcome::TooManyArguments;
  if (reason.empty()) reason = "bwrap ended with status " + IntToText(run.Status);
  return TSandboxOutcome::Unavailable;
}
