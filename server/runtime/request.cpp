#include "server/runtime/request.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/text/text.h"
#include "server/runtime/cgi_env.h"
#include "server/runtime/field_cap.h"
#include "server/runtime/multipart.h"
#include "server/runtime/number_text.h"
#include "server/runtime/url_decoder.h"
#include "server/runtime/web_vars.h"

namespace {

constexpr char kMissingByte = 0x1A;
constexpr int kFilterLevel = 2;

bool CookiesParsed = false;

size_t ReadStandardInput(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Splits name/value pairs fed in pieces of any size, appending them to a
// list: a name ends at "=" only, a value at the value end only, and both
// are decoded on the way into the list. A backslash that starts the whole
// text is skipped; with blank skipping, blanks after a value end are too.
// A capped splitter asks RoomForRequestField for each pair and only splits
// (neither decodes nor keeps) the pairs it is refused.
class TPairSplitter {
 public:
  TPairSplitter(char value_end, bool skip_blanks, bool capped, TWebVariables& list)
      : value_end_(value_end),
        skip_blanks_(skip_blanks),
        capped_(capped),
        list_(list),
        name_decoder_('='),
        value_decoder_(static_cast<unsigned char>(value_end)) {}

  void Feed(std::string_view piece) {
    size_t i = 0;
    if (at_start_ && !piece.empty()) {
      at_start_ = false;
      if (piece[0] == '\\') i = 1;
    }
    while (i < piece.size()) {
      if (after_value_end_ && skip_blanks_ && piece[i] == ' ') {
        ++i;
        continue;
      }
      after_value_end_ = false;
      if (!in_pair_) StartPair();
      i += kept_ ? DecodePart(piece.substr(i)) : SkipPart(piece.substr(i));
      if (i == piece.size()) break;
      ++i;
      EndPart();
    }
  }

  void Finish() {
    if (in_pair_ && kept_) FinishPart();
  }

 private:
  void StartPair() {
    in_pair_ = true;
    kept_ = !capped_ || RoomForRequestField();
    if (kept_) list_.StartEntry();
  }

  TUrlPartDecoder& Decoder() { return in_value_ ? value_decoder_ : name_decoder_; }

  // Decodes the bytes of the current part in `rest` straight into the
  // list; returns how many it took (all of them, or up to the part's end byte).
  size_t DecodePart(std::string_view rest) {
    char* const room = list_.RoomAtEnd(rest.size() + TUrlPartDecoder::kSlack);
    char* out = room;
    const size_t taken = Decoder().Decode(rest, out);
    Keep(room, out);
    return taken;
  }

  // The bytes of the current part in `rest` that a refused pair passes over.
  size_t SkipPart(std::string_view rest) const {
    return std::min(rest.find(in_value_ ? value_end_ : '='), rest.size());
  }

  void FinishPart() {
    char* const room = list_.RoomAtEnd(TUrlPartDecoder::kSlack);
    char* out = room;
    Decoder().Finish(out);
    Keep(room, out);
  }

  // Keeps the bytes written from `room` up to `end` as the end of the name
  // or the value of the list's last entry.
  void Keep(const char* room, const char* end) {
    const size_t bytes = static_cast<size_t>(end - room);
    if (in_value_) {
      list_.KeepLastValue(bytes);
    } else {
      list_.KeepLastName(bytes);
    }
  }

  // The name or the value has ended at its delimiter.
  void EndPart() {
    if (kept_) FinishPart();
    if (in_value_) {
      in_pair_ = false;
      after_value_end_ = true;
    }
    in_value_ = !in_value_;
  }

  const char value_end_;
  const bool skip_blanks_;
  const bool capped_;
  TWebVariables& list_;
  TUrlPartDecoder name_decoder_;
  TUrlPartDecoder value_decoder_;
  bool at_start_ = true;          // no byte of the text has been fed yet
  bool in_pair_ = false;          // a byte of the current pair has been taken
  bool in_value_ = false;         // the current pair's "=" has been seen
  bool after_value_end_ = false;  // the last byte taken ended a value
  bool kept_ = false;             // the current pair has its entry in the list
};

// Appends the pairs of the whole `text` to `list`.
void SplitPairs(std::string_view text, char value_end, bool skip_blanks, bool capped, TWebVariables& list) {
  TPairSplitter pairs(value_end, skip_blanks, capped, list);
  pairs.Feed(text);
  pairs.Finish();
}

// Hands the `length` bytes of the body to `consume` in pieces as they are
// read from `source`; bytes missing when the source ends early read as 0x1A.
void ForEachBodyPiece(const TBodySource& source, size_t length,
                      const std::function<void(std::string_view)>& consume) {
  constexpr size_t kPiece = 1 << 16;
  std::string buffer(std::min(length, kPiece), kMissingByte);
  size_t left = length;
  bool source_ended = false;
  while (left > 0) {
    const size_t want = std::min(left, buffer.size());
    size_t got = source_ended ? 0 : source(buffer.data(), want);
    if (got == 0) {
      source_ended = true;
      std::fill_n(buffer.data(), want, kMissingByte);
      got = want;
    }
    consume(std::string_view(buffer.data(), got));
    left -= got;
  }
}

std::array<bool, 256> FilteredBytes() {
  std::array<bool, 256> table{};
  // The 25 single bytes of the filter; the zero byte is written out, so
  // the length is given.
  static constexpr char kBytes[] = "/\0\\|?$<>#@!%^&*=~()[];`\"'";
  for (const unsigned char c : std::string_view(kBytes, sizeof kBytes - 1)) table[c] = true;
  return table;
}

bool IndexInRange(long index) { return index >= 0 && static_cast<size_t>(index) < RequestVars.size(); }

std::string AtLevel(std::string_view text, int level) {
  if (level == 0) return std::string(text);
  if (level == kFilterLevel) return FilterValue(text, level);
  return std::string();
}

void ReadUrlEncodedBody(const TBodySource& body_source, size_t length) {
  // The decoded fields take at most as many bytes as the body: room for
  // them at once (and for what the decoder may write past them) spares the
  // copies of a growing buffer.
  RequestVars.ReserveBytes(length + TUrlPartDecoder::kSlack);
  TPairSplitter pairs('&', false, true, RequestVars);
  // Split while reading, so that the body itself is never held whole.
  ForEachBodyPiece(body_source, length, [&pairs](std::string_view piece) { pairs.Feed(piece); });
  pairs.Finish();
}

void ReadBodyByType(const TRequestMeta& meta, const TBodySource& body_source) {
  const uint32_t cap = TextToUInt32(GetSetting("upload_max_size")) << 20;
  const uint32_t length = std::min(TextToUInt32(meta.ContentLength), cap);
  const std::string lowered_type = AsciiLower(meta.ContentType);
  if (FindSubstr(lowered_type, "application/x-www-form-urlencoded") > 0) {
    ReadUrlEncodedBody(body_source, length);
  } else if (FindSubstr(lowered_type, "multipart/form-data") > 0) {
    ParseMultipart(ReadBody(body_source, length), meta.ContentType);
  } else {
    ForEachBodyPiece(body_source, length, [](std::string_view) {});  // read, then dropped
  }
}

}  // namespace

std::string ReadBody(const TBodySource& source, size_t length) {
  std::string body;
  body.reserve(length);
  ForEachBodyPiece(source, length, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

void IntakeRequest(const TRequestMeta& meta, const TBodySource& body_source) {
  ResetDroppedRequestFields();
  if (meta.Method == "GET" || meta.Method == "POST") ParseUrlEncoded(meta.QueryString);
  if (meta.Method == "POST") ReadBodyByType(meta, body_source);
  if (const size_t dropped = DroppedRequestFields(); dropped > 0) {
    SetStateVar(kFieldsDroppedState, IntToText(static_cast<int32_t>(std::min<size_t>(dropped, INT32_MAX))));
  }
}

void ReadRequest() {
  const TRequestMeta meta{GetEnvVar("REQUEST_METHOD"), GetEnvVar("QUERY_STRING"), GetEnvVar("CONTENT_LENGTH"),
                          GetEnvVar("CONTENT_TYPE")};
  IntakeRequest(meta, ReadStandardInput);
}

void DiscardUnreadInput() {
  char buffer[1 << 16];
  while (ReadStandardInput(buffer, sizeof buffer) > 0) {
  }
}

void ParseQueryString() { ParseUrlEncoded(GetEnvVar("QUERY_STRING")); }

void ParseUrlEncoded(std::string_view text) { SplitPairs(text, '&', false, true, RequestVars); }

bool HexPairValue(std::string_view pair, unsigned char& value) {
  const int high = pair.size() == 2 ? HexDigitValue(pair[0]) : -1;
  const int low = pair.size() == 2 ? HexDigitValue(pair[1]) : -1;
  if (high < 0 || low < 0) return false;
  value = static_cast<unsigned char>(high * 16 + low);
  return true;
}

std::string UrlDecode(std::string_view text) {
  std::string decoded(text.size() + TUrlPartDecoder::kSlack, '\0');
  TUrlPartDecoder decoder(TUrlPartDecoder::kNoPartEnd);
  char* out = decoded.data();
  decoder.Decode(text, out);
  decoder.Finish(out);
  decoded.resize(static_cast<size_t>(out - decoded.data()));
  return decoded;
}

void InitCookies() {
  if (CookiesParsed) return;
  CookiesParsed = true;
  if (EnvVarIsSet("HTTP_COOKIE")) ParseCookies(GetEnvVar("HTTP_COOKIE"));
}

void ParseCookies(std::string_view text) {
  RequestCookies.clear();
  SplitPairs(text, ';', true, false, RequestCookies);
}

std::string FindRequestVar(std::string_view name) {
  for (const TWebVariable& entry : RequestVars) {
    if (entry.name == name) return std::string(entry.value);
  }
  return std::string();
}

bool RequestVarExists(std::string_view name) {
  for (const TWebVariable& entry : RequestVars) {
    if (entry.name == name) return true;
  }
  return false;
}

size_t RequestVarCount() { return RequestVars.size(); }

std::string RequestVarName(long index, int level) {
  return IndexInRange(index) ? AtLevel(RequestVars[static_cast<size_t>(index)].name, level) : std::string();
}

std::string RequestVarValue(long index, int level) {
  return IndexInRange(index) ? AtLevel(RequestVars[static_cast<size_t>(index)].value, level) : std::string();
}

std::string RequestVar(std::string_view name) { return RequestVarEx(name, kFilterLevel); }

std::string RequestVarEx(std::string_view name, int level) {
  const std::string value = FindRequestVar(name);
  return level == kFilterLevel ? FilterValue(value, level) : value;
}

std::string FilterValue(std::string_view text, int level) {
  if (level != kFilterLevel) return std::string(text);
  static const std::array<bool, 256> kFiltered = FilteredBytes();
  std::string filtered(text);
  for (size_t i = 0; i < filtered.size(); ++i) {
    char& c = filtered[i];
    if (kFiltered[static_cast<unsigned char>(c)]) {
      c = '0';
    } else if (c == '-' && i + 1 < filtered.size() && filtered[i + 1] == '-') {
      c = '0';
      filtered[++i] = '0';
    }
  }
  return filtered;
}
