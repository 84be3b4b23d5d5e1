// The line rule shared by the configuration file and the network stream: a
// line ends at LF, CR or CR LF (the terminator is consumed, not returned), and
// a Ctrl-Z byte ends the data without being consumed, unless the reader is
// told that the data carries any byte (a streamed answer: a compiler's
// output may hold Ctrl-Z like any other byte).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kCtrlZ = 26;

/// Reads lines from a byte source through a fixed-size buffer. The source
/// is a refill function that fills up to `capacity` bytes and returns how
/// many it wrote; 0 means the source has ended. Refill failures are the
/// source's business: it returns 0 and keeps why.
class TLineReader {
 public:
  using TRefill = std::function<size_t(char* buffer, size_t capacity)>;

  TLineReader(TRefill refill, size_t capacity);

  /// From now on Ctrl-Z is a byte of a line like any other.
  void CarryAnyByte();

  /// True when no byte is left or the next unread byte is Ctrl-Z. Refills
  /// (and so may wait for data) when the buffer is used up.
  bool AtEnd();

  /// The next line without its terminator; the empty string at the end.
  std::string ReadLine();

  /// Appends to `line` the next bytes of the current line, at most one
  /// buffer's worth, and returns true when the line is complete (its
  /// terminator consumed, or the data ended) or false when more of it
  /// follows. A line of any length thus costs no more than the buffer.
  bool ReadLinePiece(std::string& line);

 private:
  bool FillIfEmpty();
  // Where the line that starts at pos_ stops: the first LF, CR or Ctrl-Z
  // from there, or end_.
  size_t NextStop();

  TRefill refill_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool source_ended_ = false;
  bool skip_line_feed_ = false;  // a CR ended the last line: a LF right after it belongs to it
  bool ctrl_z_ends_ = true;
  // The next LF, CR and Ctrl-Z at or after pos_ (end_ when there is none),
  // as last found in this refill's bytes; each is searched for again once
  // passed, or after a refill.
  std::array<size_t, 3> next_stops_{};
};

/// A reader of the lines of `text`, which must outlive it, in refills of at
/// most `capacity` bytes.
TLineReader LinesOfText(std::string_view text, size_t capacity);
