#include "server/compile/run_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "server/compile/unique_fd.h"

namespace {

constexpr rlim_t kMiB = 1 << 20;

rlim_t Amount(long value, rlim_t unit) {
  return value > 0 ? static_cast<rlim_t>(value) * unit : RLIM_INFINITY;
}

// Sets soft and hard limit; a limit above the hard limit that the process
// already has stays at that one, as only a privileged process may raise it.
bool SetLimit(pid_t pid, __rlimit_resource resource, long value, rlim_t unit) {
  rlimit previous;
  if (prlimit(pid, resource, nullptr, &previous) != 0) return false;
  const rlim_t amount = std::min(Amount(value, unit), previous.rlim_max);
  const rlimit limit = {amount, amount};
  return prlimit(pid, resource, &limit, nullptr) == 0;
}

// The address space this process maps now (a sanitizer build reserves
// terabytes), from the first field of /proc/self/statm, in bytes.
rlim_t MappedBytes() {
  const TUniqueFd statm(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  char text[64] = {};
  if (!statm.Valid() || read(statm.Get(), text, sizeof text - 1) <= 0) return 0;
  return static_cast<rlim_t>(std::strtoull(text, nullptr, 10)) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void HoldSoftLimit(__rlimit_resource resource, const rlimit& previous, rlim_t amount) {
  const rlimit held = {std::min(amount, previous.rlim_max), previous.rlim_max};
  setrlimit(resource, &held);
}

}  // namespace

bool LimitProcess(pid_t pid, const TRunLimits& limits) {
  return SetLimit(pid, RLIMIT_AS, limits.MemoryMiB, kMiB) &&
         SetLimit(pid, RLIMIT_FSIZE, limits.FileMiB, kMiB) &&
         SetLimit(pid, RLIMIT_NPROC, limits.Processes, 1) && LowerPriority(pid, limits.Nice);
}

bool LowerPriority(pid_t pid, int nice) {
  // getpriority may return -1 as a value: errno tells a failure apart.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (current == -1 && errno != 0) return false;
  return current >= nice || setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
}

TChildLimitsHeld::TChildLimitsHeld(const TRunLimits& limits) {
  getrlimit(RLIMIT_AS, &memory_);
  getrlimit(RLIMIT_FSIZE, &file_);
  constexpr rlim_t kRoomToStart = 16 * kMiB;
  HoldSoftLimit(RLIMIT_AS, memory_, std::max(Amount(limits.MemoryMiB, kMiB), MappedBytes() + kRoomToStart));
  HoldSoftLimit(RLIMIT_FSIZE, file_, Amount(limits.FileMiB, kMiB));
}

TChildLimitsHeld::~TChildLimitsHeld() {
  setrlimit(RLIMIT_AS, &memory_);
  setrlimit(RLIMIT_FSIZE, &file_);
}
