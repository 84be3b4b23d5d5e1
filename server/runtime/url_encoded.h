// Url-encoded name/value pairs, as a query string, a form body and a cookie
// header carry them: split at their delimiters and decoded on their way into
// a list, from a whole text or from pieces of it as a body is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/runtime/request_record.h"
#include "server/runtime/url_decoder.h"
#include "server/runtime/web_vars.h"

/// How one kind of text is split into pairs.
struct TPairRule {
  char ValueEnd;    // the byte that ends a value ("=" always ends a name)
  bool SkipBlanks;  // blanks after a value's end are skipped
};

/// The pairs of a query string or a url-encoded form body: request fields.
inline constexpr TPairRule kFormPairs = {'&', false};
/// The pairs of a cookie header, which are not request fields.
inline constexpr TPairRule kCookiePairs = {';', true};

/// Splits name/value pairs fed in pieces of any size, appending them to a
/// list: a name ends at "=" only, a value at the rule's value end only, and
/// both are decoded on the way into the list. A backslash that starts the
/// whole text is skipped.
class TPairSplitter {
 public:
  /// Keeps every pair, in `list`: the pairs are no request fields.
  TPairSplitter(const TPairRule& rule, TWebVariables& list);
  /// Keeps the pairs in the record's variables while RoomForRequestField
  /// of the record holds; a pair it refuses is split but not kept.
  TPairSplitter(const TPairRule& rule, TRequestRecord& record);

  /// Splits the next piece of the text.
  void Feed(std::string_view piece);
  /// Ends the text: the pair that it cut ends here.
  void Finish();

 private:
  TPairSplitter(const TPairRule& rule, TWebVariables& list, TRequestRecord* capped_record);
  void StartPair();
  TUrlPartDecoder& Decoder() { return in_value_ ? value_decoder_ : name_decoder_; }
  // Decodes the bytes of the current part in `rest` straight into the
  // list; returns how many it took (all of them, or up to the part's end byte).
  size_t DecodePart(std::string_view rest);
  // The bytes of the current part in `rest` that a refused pair passes over.
  size_t SkipPart(std::string_view rest) const;
  void FinishPart();
  // Keeps the bytes written from `room` up to `end` as the end of the name
  // or the value of the list's last entry.
  void Keep(const char* room, const char* end);
  // The name or the value has ended at its delimiter.
  void EndPart();

  const TPairRule rule_;
  TWebVariables& list_;
  TRequestRecord* const capped_record_;  // the record whose cap the pairs ask, or none
  TUrlPartDecoder name_decoder_;
  TUrlPartDecoder value_decoder_;
  bool at_start_ = true;          // no byte of the text has been fed yet
  bool in_pair_ = false;          // a byte of the current pair has been taken
  bool in_value_ = false;         // the current pair's "=" has been seen
  bool after_value_end_ = false;  // the last byte taken ended a value
  bool kept_ = false;             // the current pair has its entry in the list
};

/// Appends the pairs of the whole `text` to `list` by `rule`.
void SplitPairs(std::string_view text, const TPairRule& rule, TWebVariables& list);
/// Appends the pairs of the whole `text` to the record's variables by
/// `rule`, under the record's field cap.
void SplitPairs(std::string_view text, const TPairRule& rule, TRequestRecord& record);

/// Plus and percent decoding of a whole text. "%" with fewer than two bytes
/// after it is dropped; "%" with two bytes that are not both hexadecimal
/// digits consumes all three and appends "?".
std::string UrlDecode(std::string_view text);
