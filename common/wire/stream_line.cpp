/*
 * Turns a stream line into text and back. Both directions take their words from WordOf, so writer
 * and reader cannot drift apart. FormatStreamLine puts the token and a blank first, then the word
 * and the numbers its kind carries; ParseStreamLine demands that same start and then takes words
 * off the front. After that an unreadable number does not fail the line: a status becomes -1, a
 * count 0.
 */
#include "common/wire/stream_line.h"

#include "common/text/text.h"
#include "common/wire/compile_form.h"

namespace {

std::string_view WordOf(TStreamLineKind kind) {
  switch (kind) {
    case TStreamLineKind::End:
      return kStreamEndWord;
    case TStreamLineKind::Wait:
      return kStreamWaitWord;
    case TStreamLineKind::ProjectWait:
      return kStreamProjectWaitWord;
    case TStreamLineKind::Busy:
      return kStreamBusyWord;
    case TStreamLineKind::Alive:
    case TStreamLineKind::Unknown:
      break;
  }
  return kStreamAliveWord;
}

TStreamLineKind KindOf(std::string_view word) {
  // Unknown is left out because it shares Alive's word; listed before Alive, it would claim
  // "alive".
  for (const TStreamLineKind kind :
       {TStreamLineKind::End, TStreamLineKind::Wait, TStreamLineKind::ProjectWait, TStreamLineKind::Busy,
        TStreamLineKind::Alive}) {
    if (word == WordOf(kind)) return kind;
  }
  return TStreamLineKind::Unknown;
}

// The part of `text` before its first blank, which is taken off `text` with
// the blank.
std::string_view TakeWord(std::string_view& text) {
  const size_t blank = text.find(' ');
  const std::string_view word = text.substr(0, blank);
  // Without the npos case, blank + 1 would wrap to 0 and leave the last word in place.
  text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
  return word;
}

uint32_t CountIn(std::string_view text) { return DecimalValue(TrimBlanks(text)).value_or(0); }

}  // namespace

std::string StreamLinePrefix(std::string_view token) { return std::string(token) + " "; }

std::string FormatStreamLine(std::string_view token, const TStreamLine& line) {
  std::string text = StreamLinePrefix(token);
  text.append(WordOf(line.Kind));
  if (line.Kind == TStreamLineKind::End) {
    // A Status of -1 goes out as "-1" and comes back as -1 because DecimalValue refuses the sign.
    text.append(" ").append(IntToText(line.Status)).append(" ").append(std::to_string(line.Milliseconds));
  } else if (line.Kind == TStreamLineKind::Wait || line.Kind == TStreamLineKind::Busy) {
    text.append(" ").append(std::to_string(line.Count));
  }
  return text;
}

std::optional<TStreamLine> ParseStreamLine(std::string_view token, std::string_view text) {
  const std::string prefix = StreamLinePrefix(token);
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  TStreamLine line;
  line.Kind = KindOf(TakeWord(text));
  if (line.Kind == TStreamLineKind::End) {
    // The status must be taken off first, since CountIn reads all that is left: "3 1234" gives 3,
    // then 1234.
    line.Status = CompileStatusFromHeader(TakeWord(text));
    line.Milliseconds = CountIn(text);
  } else if (line.Kind == TStreamLineKind::Wait || line.Kind == TStreamLineKind::Busy) {
    line.Count = CountIn(text);
  }
  return line;
}

int CompileStatusFromHeader(std::string_view value) {
  const std::optional<uint32_t> status = DecimalValue(TrimBlanks(value));
  return status && *status <= 255 ? static_cast<int>(*status) : -1;
}
