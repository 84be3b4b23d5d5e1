#include <sched.h>
#include <seccomp.h>

#include <cerrno>
#include <cstdint>

#include "server/compile/compile_filter.h"

namespace {

// Each flag of clone that makes a namespace.
constexpr uint64_t kNamespaceFlags[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                        CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET, CLONE_NEWTIME};

// Frees the filter however building it ends.
class TFilterHeld {
 public:
  TFilterHeld() : filter_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~TFilterHeld() {
    if (filter_ != nullptr) seccomp_release(filter_);
  }
  TFilterHeld(const TFilterHeld&) = delete;
  TFilterHeld& operator=(const TFilterHeld&) = delete;
  scmp_filter_ctx Get() const { return filter_; }

 private:
  scmp_filter_ctx filter_;
};

}  // namespace

bool WriteCompileFilter(int fd) {
  const TFilterHeld filter;
  if (filter.Get() == nullptr) return false;
  // A call of another ABI ends the whole program, not just its thread.
  bool ok = seccomp_attr_set(filter.Get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  for (const int call :
       {SCMP_SYS(socket), SCMP_SYS(io_uring_setup), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(bpf),
        SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)}) {
    ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  // Flags are clone's first argument on every architecture the program is built for.
  for (const uint64_t flag : kNamespaceFlags) {
    ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  }
  ok = ok && seccomp_rule_add(filter.Get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  return ok && seccomp_export_bpf(filter.Get(), fd) == 0;
}
