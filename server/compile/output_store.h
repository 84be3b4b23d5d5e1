// Holds what the compiler writes to one stream while it runs: in memory up
// to a bound, the rest in an unlinked temporary file, so that memory stays
// flat however much the compiler prints. Afterwards the bytes are cut into
// the page's lines (relay_line_splitter.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/compile/unique_fd.h"

class TOutputStore {
 public:
  /// Bytes kept in memory before the store spills to a temporary file.
  static constexpr size_t kMemoryBound = 256 << 10;

  explicit TOutputStore(size_t memory_bound = kMemoryBound);

  /// Keeps `data`. When the temporary file cannot be made or written, the
  /// rest is kept in memory after all: nothing is lost.
  void Append(std::string_view data);

  /// Hands every byte kept, in order, to `consume`, in pieces.
  void ForEachPiece(const std::function<void(std::string_view)>& consume) const;

 private:
  size_t memory_bound_;
  std::string memory_;  // the first bytes, up to the bound
  TUniqueFd spill_;     // the bytes after them
  bool spill_failed_ = false;
  std::string tail_;  // the bytes after a failed spill
};
