/*
 * Cuts a byte stream into lines for the emit callback. The flags and the pending text outlive each
 * Feed, so a cut between CR and LF changes nothing; Finish must follow the last Feed.
 */
#include "server/compile/relay_line_splitter.h"

#include <algorithm>

TRelayLineSplitter::TRelayLineSplitter(TEmit emit) : emit_(std::move(emit)) {}

void TRelayLineSplitter::EndLine() {
  emit_(line_, true);
  line_.clear();
  line_open_ = false;
  after_zero_ = false;
}

void TRelayLineSplitter::Feed(std::string_view piece) {
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n' || c == '\r') {
      after_cr_ = c == '\r';
      EndLine();
      continue;
    }
    // Set before the zero byte check, so a line of only a zero byte still comes out, empty.
    line_open_ = true;
    if (after_zero_) continue;
    if (c == '\0') {
      after_zero_ = true;
      continue;
    }
    // Take the run of ordinary bytes at once, up to what one piece holds.
    size_t end = i + 1;
    // A full line_ is emitted at once below, so there is room for at least one byte here.
    const size_t limit = i + std::min(piece.size() - i, kPieceBytes - line_.size());
    while (end < limit && piece[end] != '\n' && piece[end] != '\r' && piece[end] != '\0') ++end;
    line_.append(piece.substr(i, end - i));
    i = end - 1;
    if (line_.size() == kPieceBytes) {
      emit_(line_, false);
      line_.clear();
    }
  }
}

void TRelayLineSplitter::Finish() {
  if (line_open_) EndLine();
}
