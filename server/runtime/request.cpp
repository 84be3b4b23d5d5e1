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
#include "server/runtime/web_vars.h"

namespace {

constexpr char kMissingByte = 0x1A;
constexpr int kFilterLevel = 2;

bool CookiesParsed = false;

constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HexDigitValue of every byte, looked up rather than tested on the decoding path.
constexpr std::array<signed char, 256> kHexDigitValues = [] {
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<signed char>(HexDigitValue(static_cast<char>(c)));
  return table;
}();

// The byte of an escape "%" x y: the value of the two digits, or "?" when
// they are not both hexadecimal.
char EscapedByte(char high, char low) {
  const int high_value = kHexDigitValues[static_cast<unsigned char>(high)];
  const int low_value = kHexDigitValues[static_cast<unsigned char>(low)];
  return (high_value | low_value) >= 0 ? static_cast<char>(high_value * 16 + low_value) : '?';
}

size_t ReadStandardInput(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Plus and percent decoding of one name or value fed in pieces of any size:
// the decoded bytes go to `Sink`, a callable taking a string_view, in
// chunks. An escape cut by a piece's end waits for the next piece; Finish
// ends the text.
template <class Sink>
class UrlDecoder {
 public:
  explicit UrlDecoder(Sink sink) : sink_(std::move(sink)) {}

  void Feed(std::string_view piece) {
    size_t p = 0;
    while (p < piece.size() && pending_ > 0) TakePending(piece[p++]);
    const char* in = piece.data() + p;
    const char* const in_end = piece.data() + piece.size();
    while (in < in_end) {
      // One byte out for one to three bytes in: decode straight into the
      // chunk, as much as fits.
      char* out = chunk_ + used_;
      char* const out_end = chunk_ + sizeof chunk_;
      while (in < in_end && out < out_end) {
        const char c = *in;
        if (c != '+' && c != '%') {
          *out++ = c;
          ++in;
        } else if (c == '+') {
          *out++ = ' ';
          ++in;
        } else if (in_end - in > 2) {
          *out++ = EscapedByte(in[1], in[2]);
          in += 3;
        } else {
          break;  // an escape that the next piece completes
        }
      }
      used_ = static_cast<size_t>(out - chunk_);
      if (used_ == sizeof chunk_) Flush();
      if (in < in_end && *in == '%' && in_end - in <= 2) {
        for (; in < in_end; ++in) TakePending(*in);
      }
    }
  }

  void Finish() {
    // A "%" with fewer than two bytes after it is dropped; the byte after
    // it, if any, is decoded on its own.
    const bool has_byte = pending_ == 2;
    pending_ = 0;
    if (has_byte && held_[1] == '+') {
      PutByte(' ');
    } else if (has_byte && held_[1] != '%') {
      PutByte(held_[1]);
    }
    Flush();
  }

 private:
  // One more byte of an escape that began with the "%" held.
  void TakePending(char c) {
    held_[pending_++] = c;
    if (pending_ < 3) return;
    pending_ = 0;
    PutByte(EscapedByte(held_[1], held_[2]));
  }

  void PutByte(char c) {
    if (used_ == sizeof chunk_) Flush();
    chunk_[used_++] = c;
  }

  void Flush() {
    if (used_ > 0) sink_(std::string_view(chunk_, used_));
    used_ = 0;
  }

  Sink sink_;
  char held_[3];        // an escape not yet complete: "%" and what followed
  size_t pending_ = 0;  // how many bytes of held_ count
  char chunk_[4096];    // decoded bytes not yet handed to the sink
  size_t used_ = 0;
};

// Splits name/value pairs fed in pieces of any size, appending them to a
// list: a name ends at "=" only, a value at the value end only, and both
// are decoded on the way into the list. A backslash that starts the whole
// text is skipped; with blank skipping, blanks after a value end are too.
// A capped splitter asks RoomForRequestField for each pair and only splits
// (neither decodes nor keeps) the pairs it is refused.
class PairSplitter {
 public:
  PairSplitter(char value_end, bool skip_blanks, bool capped, TWebVariables& list)
      : value_end_(value_end), skip_blanks_(skip_blanks), capped_(capped), list_(list) {}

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
      const char end = in_value_ ? value_end_ : '=';
      const size_t stop = std::min(piece.find(end, i), piece.size());
      if (kept_) decoder_.Feed(piece.substr(i, stop - i));
      i = stop;
      if (i == piece.size()) break;
      ++i;
      EndPart();
    }
  }

  void Finish() {
    if (in_pair_ && kept_) decoder_.Finish();
  }

 private:
  void StartPair() {
    in_pair_ = true;
    kept_ = !capped_ || RoomForRequestField();
    if (kept_) list_.StartEntry();
  }

  // The name or the value has ended at its delimiter.
  void EndPart() {
    if (kept_) decoder_.Finish();
    if (in_value_) {
      in_pair_ = false;
      after_value_end_ = true;
    }
    in_value_ = !in_value_;
  }

  // Hands decoded bytes to the name or the value of the list's last entry.
  struct EntrySink {
    PairSplitter* splitter;
    void operator()(std::string_view bytes) const {
      if (splitter->in_value_) {
        splitter->list_.ExtendLastValue(bytes);
      } else {
        splitter->list_.ExtendLastName(bytes);
      }
    }
  };

  const char value_end_;
  const bool skip_blanks_;
  const bool capped_;
  TWebVariables& list_;
  UrlDecoder<EntrySink> decoder_{EntrySink{this}};
  bool at_start_ = true;          // no byte of the text has been fed yet
  bool in_pair_ = false;          // a byte of the current pair has been taken
  bool in_value_ = false;         // the current pair's "=" has been seen
  bool after_value_end_ = false;  // the last byte taken ended a value
  bool kept_ = false;             // the current pair has its entry in the list
};

// Appends the pairs of the whole `text` to `list`.
void SplitPairs(std::string_view text, char value_end, bool skip_blanks, bool capped, TWebVariables& list) {
  PairSplitter pairs(value_end, skip_blanks, capped, list);
  pairs.Feed(text);
  pairs.Finish();
}

// Hands the `length` bytes of the body to `consume` in pieces as they are
// read from `source`; bytes missing when the source ends early read as 0x1A.
void ForEachBodyPiece(const BodySource& source, size_t length,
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

void ReadUrlEncodedBody(const BodySource& body_source, size_t length) {
  // The decoded fields take at most as many bytes as the body: room for
  // them at once spares the copies of a growing buffer.
  RequestVars.ReserveBytes(length);
  PairSplitter pairs('&', false, true, RequestVars);
  // Split while reading, so that the body itself is never held whole.
  ForEachBodyPiece(body_source, length, [&pairs](std::string_view piece) { pairs.Feed(piece); });
  pairs.Finish();
}

void ReadBodyByType(const TRequestMeta& meta, const BodySource& body_source) {
  const uint32_t cap = TextToUInt32(GetSetting("upload_max_size")) << 20;
  const uint32_t length = std::min(TextToUInt32(meta.content_length), cap);
  const std::string lowered_type = AsciiLower(meta.content_type);
  if (FindSubstr(lowered_type, "application/x-www-form-urlencoded") > 0) {
    ReadUrlEncodedBody(body_source, length);
  } else if (FindSubstr(lowered_type, "multipart/form-data") > 0) {
    ParseMultipart(ReadBody(body_source, length), meta.content_type);
  } else {
    ForEachBodyPiece(body_source, length, [](std::string_view) {});  // read, then dropped
  }
}

}  // namespace

std::string ReadBody(const BodySource& source, size_t length) {
  std::string body;
  body.reserve(length);
  ForEachBodyPiece(source, length, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

void IntakeRequest(const TRequestMeta& meta, const BodySource& body_source) {
  ResetDroppedRequestFields();
  if (meta.method == "GET" || meta.method == "POST") ParseUrlEncoded(meta.query_string);
  if (meta.method == "POST") ReadBodyByType(meta, body_source);
  if (const size_t dropped = DroppedRequestFields(); dropped > 0) {
    SetStateVar(kFieldsDroppedState, IntToText(static_cast<int32_t>(std::min<size_t>(dropped, INT32_MAX))));
  }
}

void ReadRequest() {
  const TRequestMeta meta{GetEnvVar("REQUEST_METHOD"), GetEnvVar("QUERY_STRING"),
                          GetEnvVar("CONTENT_LENGTH"), GetEnvVar("CONTENT_TYPE")};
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
  std::string decoded;
  decoded.reserve(text.size());
  UrlDecoder decoder([&decoded](std::string_view bytes) { decoded.append(bytes); });
  decoder.Feed(text);
  decoder.Finish();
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
