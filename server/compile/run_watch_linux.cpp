// Processes are found through /proc/PID/task/TID/children, which lists a
// thread's children: from this process down, only the run's own processes
// are read, however many others the machine runs.
#include "server/compile/run_watch.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/compile/fd_io.h"

namespace {

// More processes than a run may have (its process limit is far below).
constexpr size_t kMostProcesses = 1 << 16;

// Adds the children of every thread of process `pid` to `pids`.
void AddChildren(const std::string& pid, std::vector<std::string>& pids) {
  const std::string tasks = "/proc/" + pid + "/task";
  DIR* listing = opendir(tasks.c_str());
  if (listing == nullptr) return;
  while (const dirent* task = readdir(listing)) {
    if (task->d_name[0] == '.') continue;
    const std::string children = ReadSmallFile(tasks + "/" + task->d_name + "/children");
    for (size_t at = 0; at < children.size();) {
      const size_t end = children.find(' ', at);
      if (end == std::string::npos) break;
      if (end > at && pids.size() < kMostProcesses) pids.push_back(children.substr(at, end - at));
      at = end + 1;
    }
  }
  closedir(listing);
}

// The resident pages of process `pid` (the second field of its statm).
long ResidentPages(const std::string& pid) {
  const std::string statm = ReadSmallFile("/proc/" + pid + "/statm");
  const size_t blank = statm.find(' ');
  return blank == std::string::npos ? 0 : std::strtol(statm.c_str() + blank + 1, nullptr, 10);
}

}  // namespace

long DescendantsResidentKib() {
  std::vector<std::string> pids;
  AddChildren(std::to_string(getpid()), pids);
  long pages = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    pages += ResidentPages(pids[i]);
    AddChildren(pids[i], pids);
  }
  return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

bool BelowFreeSpaceGuard(int folder, long min_free_mib) {
  struct statvfs info;
  if (fstatvfs(folder, &info) != 0) return false;
  const unsigned long long free_mib = (static_cast<unsigned long long>(info.f_bavail) * info.f_frsize) >> 20;
  // A file system without a count of inodes (f_files 0) has none to run out of.
  const bool few_inodes = info.f_files > 0 && info.f_favail * 100 < info.f_files;
  return free_mib < static_cast<unsigned long long>(min_free_mib) || few_inodes;
}

std::function<TRunStop()> RunWatch(long memory_mib, int project_folder, long min_free_mib) {
  using TClock = std::chrono::steady_clock;
  return [memory_mib, project_folder, min_free_mib, next_disk_look = TClock::now()]() mutable {
    if (memory_mib > 0 && DescendantsResidentKib() > memory_mib * 1024) return TRunStop::MemoryLimit;
    if (project_folder < 0 || TClock::now() < next_disk_look) return TRunStop::None;
    next_disk_look = TClock::now() + std::chrono::milliseconds(kDiskWatchMilliseconds);
    return BelowFreeSpaceGuard(project_folder, min_free_mib) ? TRunStop::DiskFull : TRunStop::None;
  };
}
