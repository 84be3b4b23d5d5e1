// The lines of a streamed answer's own: the input is a line as kiln reads
// it, after a token. Reading never fails on it; and a line made of the
// input's bytes, once written, reads back as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/wire/stream_line.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

// A line of a kind the server writes, its numbers taken from `input`'s
// first bytes; the numbers its kind does not carry stay zero.
TStreamLine LineFrom(std::string_view input) {
  uint8_t bytes[9] = {};
  std::memcpy(bytes, input.data(), std::min(input.size(), sizeof bytes));
  const uint32_t number = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | static_cast<uint32_t>(bytes[4]) << 24;
  TStreamLine line;
  switch (bytes[0] % 5) {
    case 0:
      line.Kind = TStreamLineKind::End;
      line.Status = bytes[5] == 0xFF ? -1 : bytes[6];
      line.Milliseconds = number;
      break;
    case 1:
      line.Kind = TStreamLineKind::Wait;
      line.Count = number;
      break;
    case 2:
      line.Kind = TStreamLineKind::ProjectWait;
      break;
    case 3:
      line.Kind = TStreamLineKind::Busy;
      line.Count = number;
      break;
    default:
      line.Kind = TStreamLineKind::Alive;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<TStreamLine> read = ParseStreamLine(kToken, input);
  Check(read.has_value() == input.starts_with(StreamLinePrefix(kToken)));
  ParseStreamLine(kToken, StreamLinePrefix(kToken) + std::string(input));

  const TStreamLine line = LineFrom(input);
  const std::optional<TStreamLine> again = ParseStreamLine(kToken, FormatStreamLine(kToken, line));
  Check(again.has_value());
  Check(again->Kind == line.Kind && again->Status == line.Status &&
        again->Milliseconds == line.Milliseconds && again->Count == line.Count);
  return 0;
}
