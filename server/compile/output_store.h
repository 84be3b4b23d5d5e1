// Holds what the compiler writes to one stream while it runs: in memory up
// to a bound, the rest in an unlinked temporary file, so that memory stays
// flat however much the compiler prints. Afterwards the bytes are cut into
// the page's lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/compile/unique_fd.h"

class OutputStore {
 public:
  /// Bytes kept in memory before the store spills to a temporary file.
  static constexpr size_t kMemoryBound = 256 << 10;

  explicit OutputStore(size_t memory_bound = kMemoryBound);

  /// Keeps `data`. When the temporary file cannot be made or written, the
  /// rest is kept in memory after all: nothing is lost.
  void Append(std::string_view data);

  /// Hands every byte kept, in order, to `consume`, in pieces.
  void ForEachPiece(const std::function<void(std::string_view)>& consume) const;

 private:
  size_t memory_bound_;
  std::string memory_;    // the first bytes, up to the bound
  UniqueFd spill_;        // the bytes after them
  bool spill_failed_ = false;
  std::string tail_;      // the bytes after a failed spill
};

/// Cuts bytes into relayed lines: a line ends at LF, CR or CR LF; a zero
/// byte ends the line's text (the bytes after it up to the line end are
/// dropped). Bytes are fed in pieces of any size; Finish hands out a last
/// line that has no line end. A line is handed out in pieces of at most
/// kPieceBytes, the last one marked as ending the line, so that memory
/// does not grow with the length of a line.
class RelayLineSplitter {
 public:
  /// The most bytes of one line held before they are handed out.
  static constexpr size_t kPieceBytes = 64 << 10;

  /// `emit` gets each piece of a line and whether the line ends with it.
  using Emit = std::function<void(std::string_view piece, bool line_ends)>;

  explicit RelayLineSplitter(Emit emit);
  void Feed(std::string_view piece);
  void Finish();

 private:
  void EndLine();

  Emit emit_;
  std::string line_;
  bool line_open_ = false;     // a byte of the current line has been seen
  bool after_zero_ = false;    // a zero byte ended the current line's text
  bool after_cr_ = false;      // the last byte was a CR: a following LF belongs to it
};
