#include "common/text/line_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The bytes that end a line's text; Ctrl-Z, last, only while it ends the data.
constexpr char kLineStops[] = {'\n', '\r', kCtrlZ};
constexpr size_t kCtrlZStop = 2;
// A stop not yet searched for in the buffer's bytes.
constexpr size_t kNotSearched = static_cast<size_t>(-1);
// Where a stop that is not one lies: past every byte, and never searched for.
constexpr size_t kNeverStops = static_cast<size_t>(-2);

}  // namespace

TLineReader::TLineReader(TRefill refill, size_t capacity) : refill_(std::move(refill)), buffer_(capacity) {}

bool TLineReader::FillIfEmpty() {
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
    next_stops_.fill(kNotSearched);
    if (!ctrl_z_ends_) next_stops_[kCtrlZStop] = kNeverStops;
    if (end_ == 0) source_ended_ = true;
  }
}

void TLineReader::CarryAnyByte() {
  ctrl_z_ends_ = false;
  next_stops_[kCtrlZStop] = kNeverStops;
}

bool TLineReader::AtEnd() {
  if (!FillIfEmpty()) return true;
  return ctrl_z_ends_ && buffer_[pos_] == kCtrlZ;
}

std::string TLineReader::ReadLine() {
  std::string line;
  while (!ReadLinePiece(line)) {
  }
  return line;
}

size_t TLineReader::NextStop() {
  // Each kind of stop is searched for only once it has been passed, so a
  // buffer full of short lines costs one short search per line, and a kind
  // that the buffer lacks one search per refill.
  for (size_t kind = 0; kind < next_stops_.size(); ++kind) {
    size_t& next = next_stops_[kind];
    if (next != kNotSearched && next >= pos_) continue;
    const void* found = std::memchr(buffer_.data() + pos_, kLineStops[kind], end_ - pos_);
    next = found == nullptr ? end_ : static_cast<size_t>(static_cast<const char*>(found) - buffer_.data());
  }
  return *std::min_element(next_stops_.begin(), next_stops_.end());
}

bool TLineReader::ReadLinePiece(std::string& line) {
  if (!FillIfEmpty()) return true;
  const char* begin = buffer_.data() + pos_;
  const char* end = buffer_.data() + end_;
  const char* stop = buffer_.data() + NextStop();
  line.append(begin, stop);
  pos_ += static_cast<size_t>(stop - begin);
  if (stop == end) return false;
  if (*stop == kCtrlZ && ctrl_z_ends_) return true;  // left unread: it ends the data
  ++pos_;
  // A CR may be the last byte of one refill and its LF the first of the
  // next: the line is complete now, and that LF is skipped when it comes,
  // so a line never waits for the bytes after it.
  if (*stop == '\r') skip_line_feed_ = true;
  return true;
}

TLineReader LinesOfText(std::string_view text, size_t capacity) {
  return TLineReader(
      [text](char* buffer, size_t room) mutable {
        const size_t size = std::min(room, text.size());
        std::memcpy(buffer, text.data(), size);
        text.remove_prefix(size);
        return size;
      },
      capacity);
}
