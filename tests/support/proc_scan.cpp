/*
 * Searches /proc afresh on each call: PidsWhere walks the process directories and keeps the ids
 * that a predicate accepts, and the predicates read the command line or working directory. A
 * process that vanishes during the walk reads as having no arguments, so it just does not match.
 * The waiting functions repeat the look every 20 ms.
 */
#include "tests/support/proc_scan.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "tests/support/process.h"

namespace {

std::vector<std::string> Arguments(pid_t pid) {
  const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (size_t start = 0; start < cmdline.size();) {
    const size_t end = cmdline.find('\0', start);
    // Each argument ends with a NUL: "cc\0-c\0" gives "cc" and "-c".
    arguments.push_back(cmdline.substr(start, end - start));
    start = end == std::string::npos ? cmdline.size() : end + 1;
  }
  return arguments;
}

bool HasArgument(pid_t pid, const std::string& argument) {
  const std::vector<std::string> arguments = Arguments(pid);
  return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

std::string WorkingDirectory(pid_t pid) {
  char target[PATH_MAX];
  const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), target, sizeof target);
  // readlink adds no terminating NUL, so the length sets the end.
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

template <typename Keep>
std::vector<pid_t> PidsWhere(Keep keep) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // atoi gives 0 for names such as "self", which drops them.
    if (pid > 0 && keep(pid)) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

}  // namespace

std::vector<pid_t> PidsWithArgument(const std::string& argument) {
  return PidsWhere([&](pid_t pid) { return HasArgument(pid, argument); });
}

std::vector<pid_t> PidsIn(const std::string& dir, const std::string& argument) {
  // The link holds a resolved path, so `dir` must be absolute and free of symbolic links.
  return PidsWhere([&](pid_t pid) { return WorkingDirectory(pid) == dir && HasArgument(pid, argument); });
}

std::vector<pid_t> WaitForPidsWithArgument(const std::string& argument, size_t count, int seconds) {
  std::vector<pid_t> pids;
  for (int i = 0; i < seconds * 50 && (pids = PidsWithArgument(argument)).size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pids;
}

bool EndsWithin(pid_t pid, const std::string& argument, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    // A zombie's command line is empty, so it counts as ended before it is reaped.
    if (!HasArgument(pid, argument)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
