#include "server/runtime/request.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/text/text.h"
#include "server/runtime/cgi_env.h"
#include "server/runtime/multipart.h"
#include "server/runtime/web_vars.h"

namespace {

constexpr char kMissingByte = 0x1A;
constexpr int kFilterLevel = 2;

bool CookiesParsed = false;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t ReadStandardInput(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Splits name/value pairs fed in pieces of any size, appending them to a
// list: a name ends at "=" only, a value at the value end only, and both
// are decoded once the pair is complete. A backslash that starts the whole
// text is skipped; with blank skipping, blanks after a value end are too.
class PairSplitter {
 public:
  PairSplitter(char value_end, bool skip_blanks, TWebVariables& list)
      : value_end_(value_end), skip_blanks_(skip_blanks), list_(list) {}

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
      in_pair_ = true;
      const char end = in_value_ ? value_end_ : '=';
      const size_t stop = std::min(piece.find(end, i), piece.size());
      (in_value_ ? value_ : name_).append(piece.substr(i, stop - i));
      i = stop;
      if (i == piece.size()) break;
      ++i;
      if (in_value_) {
        EndPair();
        after_value_end_ = true;
      } else {
        in_value_ = true;
      }
    }
  }

  void Finish() {
    if (in_pair_) EndPair();
  }

 private:
  void EndPair() {
    list_.push_back({UrlDecode(name_), UrlDecode(value_)});
    name_.clear();
    value_.clear();
    in_pair_ = false;
    in_value_ = false;
  }

  const char value_end_;
  const bool skip_blanks_;
  TWebVariables& list_;
  bool at_start_ = true;          // no byte of the text has been fed yet
  bool in_pair_ = false;          // a byte of the current pair has been taken
  bool in_value_ = false;         // the current pair's "=" has been seen
  bool after_value_end_ = false;  // the last byte taken ended a value
  std::string name_, value_;      // the current pair, not yet decoded
};

// Appends the pairs of the whole `text` to `list`.
void SplitPairs(std::string_view text, char value_end, bool skip_blanks, TWebVariables& list) {
  PairSplitter pairs(value_end, skip_blanks, list);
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

const TWebVariable* EntryAt(long index) {
  if (index < 0 || static_cast<size_t>(index) >= RequestVars.size()) return nullptr;
  return &RequestVars[static_cast<size_t>(index)];
}

std::string AtLevel(const std::string& text, int level) {
  if (level == 0) return text;
  if (level == kFilterLevel) return FilterValue(text, level);
  return std::string();
}

}  // namespace

std::string ReadBody(const BodySource& source, size_t length) {
  std::string body;
  body.reserve(length);
  ForEachBodyPiece(source, length, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

void IntakeRequest(const TRequestMeta& meta, const BodySource& body_source) {
  if (meta.method == "GET") {
    ParseUrlEncoded(meta.query_string);
    return;
  }
  if (meta.method != "POST") return;
  ParseUrlEncoded(meta.query_string);
  const uint32_t cap = TextToUInt32(GetSetting("upload_max_size")) << 20;
  const uint32_t length = std::min(TextToUInt32(meta.content_length), cap);
  const std::string lowered_type = AsciiLower(meta.content_type);
  if (FindSubstr(lowered_type, "application/x-www-form-urlencoded") > 0) {
    // Split while reading, so that the body itself is never held whole.
    PairSplitter pairs('&', false, RequestVars);
    ForEachBodyPiece(body_source, length, [&pairs](std::string_view piece) { pairs.Feed(piece); });
    pairs.Finish();
  } else if (FindSubstr(lowered_type, "multipart/form-data") > 0) {
    ParseMultipart(ReadBody(body_source, length), meta.content_type);
  } else {
    ForEachBodyPiece(body_source, length, [](std::string_view) {});  // read, then dropped
  }
}

void ReadRequest() {
  const TRequestMeta meta{GetEnvVar("REQUEST_METHOD"), GetEnvVar("QUERY_STRING"),
                          GetEnvVar("CONTENT_LENGTH"), GetEnvVar("CONTENT_TYPE")};
  IntakeRequest(meta, ReadStandardInput);
}

void ParseQueryString() { ParseUrlEncoded(GetEnvVar("QUERY_STRING")); }

void ParseUrlEncoded(std::string_view text) { SplitPairs(text, '&', false, RequestVars); }

bool HexPairValue(std::string_view pair, unsigned char& value) {
  const int high = pair.size() == 2 ? HexDigitValue(pair[0]) : -1;
  const int low = pair.size() == 2 ? HexDigitValue(pair[1]) : -1;
  if (high < 0 || low < 0) return false;
  value = static_cast<unsigned char>(high * 16 + low);
  return true;
}

std::string UrlDecode(std::string_view text) {
  std::string decoded(text.size(), '\0');
  char* out = decoded.data();
  size_t p = 0;
  while (p < text.size()) {
    // Copy the run of bytes that need no decoding at once.
    size_t special = p;
    while (special < text.size() && text[special] != '+' && text[special] != '%') ++special;
    std::memcpy(out, text.data() + p, special - p);
    out += special - p;
    p = special;
    if (p == text.size()) break;
    if (text[p] == '+') {
      *out++ = ' ';
      ++p;
    } else if (p + 2 < text.size()) {
      unsigned char value;
      *out++ = HexPairValue(text.substr(p + 1, 2), value) ? static_cast<char>(value) : '?';
      p += 3;
    } else {
      ++p;  // a "%" with fewer than two bytes after it is dropped
    }
  }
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
  SplitPairs(text, ';', true, RequestCookies);
}

std::string FindRequestVar(std::string_view name) {
  for (const TWebVariable& entry : RequestVars) {
    if (entry.name == name) return entry.value;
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
  const TWebVariable* entry = EntryAt(index);
  return entry == nullptr ? std::string() : AtLevel(entry->name, level);
}

std::string RequestVarValue(long index, int level) {
  const TWebVariable* entry = EntryAt(index);
  return entry == nullptr ? std::string() : AtLevel(entry->value, level);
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
