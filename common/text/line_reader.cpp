#include "common/text/line_reader.h"

#include <utility>

namespace {

// LF, CR and Ctrl-Z are the only bytes below 27 that end a line's text.
bool IsLineStop(char c) {
  return static_cast<unsigned char>(c) <= static_cast<unsigned char>(kCtrlZ) &&
         (c == '\n' || c == '\r' || c == kCtrlZ);
}

}  // namespace

LineReader::LineReader(Refill refill, size_t capacity)
    : refill_(std::move(refill)), buffer_(capacity) {}

bool LineReader::FillIfEmpty() {
  for (;;) {
    if (pos_ < end_) {
      if (!skip_line_feed_) return true;
      skip_line_feed_ = false;
      if (buffer_[pos_] != '\n') return true;
      ++pos_;
      continue;
    }
    if (source_ended_) return false;
    pos_ = 0;
    end_ = refill_(buffer_.data(), buffer_.size());
    if (end_ == 0) source_ended_ = true;
  }
}

bool LineReader::AtEnd() {
  if (!FillIfEmpty()) return true;
  return buffer_[pos_] == kCtrlZ;
}

std::string LineReader::ReadLine() {
  std::string line;
  while (!ReadLinePiece(line)) {
  }
  return line;
}

bool LineReader::ReadLinePiece(std::string& line) {
  if (!FillIfEmpty()) return true;
  const char* begin = buffer_.data() + pos_;
  const char* end = buffer_.data() + end_;
  const char* stop = begin;
  while (stop != end && !IsLineStop(*stop)) ++stop;
  line.append(begin, stop);
  pos_ += static_cast<size_t>(stop - begin);
  if (stop == end) return false;
  if (*stop == kCtrlZ) return true;  // left unread: it ends the data
  ++pos_;
  // A CR may be the last byte of one refill and its LF the first of the
  // next: the line is complete now, and that LF is skipped when it comes,
  // so a line never waits for the bytes after it.
  if (*stop == '\r') skip_line_feed_ = true;
  return true;
}
