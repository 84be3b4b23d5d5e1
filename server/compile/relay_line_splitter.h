// The line rule of the relay: how the compiler's output is cut into page
// lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

/// Cuts bytes into relayed lines: a line ends at LF, CR or CR LF; a zero
/// byte ends the line's text (the bytes after it up to the line end are
/// dropped). Bytes are fed in pieces of any size; Finish hands out a last
/// line that has no line end. A line is handed out in pieces of at most
/// kPieceBytes, the last one marked as ending the line, so that memory
/// does not grow with the length of a line.
class TRelayLineSplitter {
 public:
  /// The most bytes of one line held before they are handed out.
  static constexpr size_t kPieceBytes = 64 << 10;

  /// `emit` gets each piece of a line and whether the line ends with it.
  using TEmit = std::function<void(std::string_view piece, bool line_ends)>;

  explicit TRelayLineSplitter(TEmit emit);
  void Feed(std::string_view piece);
  void Finish();

 private:
  void EndLine();

  TEmit emit_;
  std::string line_;
  bool line_open_ = false;   // a byte of the current line has been seen
  bool after_zero_ = false;  // a zero byte ended the current line's text
  bool after_cr_ = false;    // the last byte was a CR: a following LF belongs to it
};
