/*
 * Keeps a stream's bytes in three places filled in turn: memory, then a temporary file, then
 * memory again if the file fails. Append does not go back to an earlier place, so reading the
 * three in that order gives the bytes as they came.
 */
#include "server/compile/output_store.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "server/compile/fd_io.h"

namespace {

// An unlinked temporary file in TMPDIR (or /tmp), or an invalid holder.
TUniqueFd OpenSpillFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  TUniqueFd fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.Valid()) return fd;
  // Some file systems have no O_TMPFILE: make a named file and unlink it.
  std::string name = folder + "/kilnserv-XXXXXX";
  fd.Reset(mkostemp(name.data(), O_CLOEXEC));
  if (fd.Valid()) unlink(name.c_str());
  return fd;
}

}  // namespace

TOutputStore::TOutputStore(size_t memory_bound) : memory_bound_(memory_bound) {}

void TOutputStore::Append(std::string_view data) {
  // Cannot wrap below zero, as memory_ never grows past the bound. With a bound of 10, pieces of 6
  // and 7 bytes leave 10 in memory and 3 for the file.
  const size_t room = memory_bound_ - memory_.size();
  const std::string_view kept = data.substr(0, room);
  memory_.append(kept);
  data.remove_prefix(kept.size());
  if (data.empty()) return;
  if (!spill_failed_ && !spill_.Valid()) {
    spill_ = OpenSpillFile();
    spill_failed_ = !spill_.Valid();
  }
  if (!spill_failed_) {
    const size_t written = WriteAll(spill_.Get(), data);
    data.remove_prefix(written);
    // A short write ends the use of the file for good: bytes written there later would be read
    // before those now going to tail_.
    spill_failed_ = !data.empty();
  }
  tail_.append(data);
}

void TOutputStore::ForEachPiece(const std::function<void(std::string_view)>& consume) const {
  if (!memory_.empty()) consume(memory_);
  if (spill_.Valid()) {
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0;;) {
      const ssize_t got = pread(spill_.Get(), buffer.data(), buffer.size(), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      consume(std::string_view(buffer.data(), static_cast<size_t>(got)));
      offset += got;
    }
  }
  if (!tail_.empty()) consume(tail_);
}
