/*
 * Splits url-encoded text into pairs and decodes names and values straight into the list's own
 * storage. Feed takes the text in pieces of any size, with the members carrying an unfinished pair
 * from one call to the next, and Finish must follow the last piece to complete an open part. When
 * the target is a record, a pair beyond the field cap is passed over without decoding.
 */
#include "server/runtime/url_encoded.h"

#include <algorithm>

#include "server/runtime/field_cap.h"

namespace {

// The pairs of a whole text into `into`: a list, or a record under its cap.
template <typename TInto>
void SplitWholeText(std::string_view text, const TPairRule& rule, TInto& into) {
  TPairSplitter pairs(rule, into);
  pairs.Feed(text);
  pairs.Finish();
}

}  // namespace

TPairSplitter::TPairSplitter(const TPairRule& rule, TWebVariables& list)
    : TPairSplitter(rule, list, nullptr) {}

TPairSplitter::TPairSplitter(const TPairRule& rule, TRequestRecord& record)
    : TPairSplitter(rule, record.Vars, &record) {}

TPairSplitter::TPairSplitter(const TPairRule& rule, TWebVariables& list, TRequestRecord* capped_record)
    : rule_(rule),
      list_(list),
      capped_record_(capped_record),
      name_decoder_('='),
      value_decoder_(static_cast<unsigned char>(rule.ValueEnd)) {}

void TPairSplitter::Feed(std::string_view piece) {
  size_t i = 0;
  if (at_start_ && !piece.empty()) {
    at_start_ = false;
    // One backslash is dropped, and only as the very first byte of the whole text; empty pieces
    // before it do not count as the start.
    if (piece[0] == '\\') i = 1;
  }
  while (i < piece.size()) {
    // With SkipBlanks and ";" as the value end, "a=1; b=2" names its second pair "b", not " b".
    // The flag outlives the call, so the blank may open the next piece.
    if (after_value_end_ && rule_.SkipBlanks && piece[i] == ' ') {
      ++i;
      continue;
    }
    after_value_end_ = false;
    if (!in_pair_) StartPair();
    i += kept_ ? DecodePart(piece.substr(i)) : SkipPart(piece.substr(i));
    // The piece ran out inside the part, which stays open for the next Feed; otherwise i is at the
    // end byte, stepped over below.
    if (i == piece.size()) break;
    ++i;
    EndPart();
  }
}

void TPairSplitter::Finish() {
  if (in_pair_ && kept_) FinishPart();
}

void TPairSplitter::StartPair() {
  in_pair_ = true;
  // Asked once per pair, so a name and its value are kept or skipped together.
  kept_ = capped_record_ == nullptr || RoomForRequestField(*capped_record_);
  if (kept_) list_.StartEntry();
}

size_t TPairSplitter::DecodePart(std::string_view rest) {
  // Decode may write kSlack bytes past its result, so the room includes them, and Keep then
  // records only the bytes really decoded.
  char* const room = list_.RoomAtEnd(rest.size() + TUrlPartDecoder::kSlack);
  char* out = room;
  const size_t taken = Decoder().Decode(rest, out);
  Keep(room, out);
  return taken;
}

size_t TPairSplitter::SkipPart(std::string_view rest) const {
  // Gives the same count as Decode would: up to the end byte, or the whole rest when there is
  // none.
  return std::min(rest.find(in_value_ ? rule_.ValueEnd : '='), rest.size());
}

void TPairSplitter::FinishPart() {
  char* const room = list_.RoomAtEnd(TUrlPartDecoder::kSlack);
  char* out = room;
  Decoder().Finish(out);
  Keep(room, out);
}

void TPairSplitter::Keep(const char* room, const char* end) {
  const size_t bytes = static_cast<size_t>(end - room);
  if (in_value_) {
    list_.KeepLastValue(bytes);
  } else {
    list_.KeepLastName(bytes);
  }
}

void TPairSplitter::EndPart() {
  // Must come before in_value_ flips, since that flag tells Keep whether the last bytes of a cut
  // escape belong to the name or the value.
  if (kept_) FinishPart();
  if (in_value_) {
    in_pair_ = false;
    after_value_end_ = true;
  }
  in_value_ = !in_value_;
}

void SplitPairs(std::string_view text, const TPairRule& rule, TWebVariables& list) {
  SplitWholeText(text, rule, list);
}

void SplitPairs(std::string_view text, const TPairRule& rule, TRequestRecord& record) {
  SplitWholeText(text, rule, record);
}

std::string UrlDecode(std::string_view text) {
  std::string decoded(text.size() + TUrlPartDecoder::kSlack, '\0');
  TUrlPartDecoder decoder(TUrlPartDecoder::kNoPartEnd);
  char* out = decoded.data();
  // No byte ends a whole text, so this one call consumes all of it and the count can be ignored.
  decoder.Decode(text, out);
  decoder.Finish(out);
  decoded.resize(static_cast<size_t>(out - decoded.data()));
  return decoded;
}
