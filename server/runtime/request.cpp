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

// Appends the pairs of `text` to `list`: names end at "=", values at
// `value_end`; with `skip_blanks`, blanks after a value's end are passed over.
void SplitPairs(std::string_view text, char value_end, bool skip_blanks, TWebVariables& list) {
  size_t p = (!text.empty() && text[0] == '\\') ? 1 : 0;
  while (p < text.size()) {
    const size_t equals = std::min(text.find('=', p), text.size());
    std::string name = UrlDecode(text.substr(p, equals - p));
    p = equals + 1;
    const size_t end = p < text.size() ? std::min(text.find(value_end, p), text.size()) : p;
    std::string value = p < text.size() ? UrlDecode(text.substr(p, end - p)) : std::string();
    p = end + 1;
    if (skip_blanks) {
      while (p < text.size() && text[p] == ' ') ++p;
    }
    list.push_back({std::move(name), std::move(value)});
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
  std::string body(length, kMissingByte);
  size_t filled = 0;
  while (filled < length) {
    const size_t got = source(body.data() + filled, length - filled);
    if (got == 0) break;
    filled += got;
  }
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
  std::string body = ReadBody(body_source, length);
  const std::string lowered_type = AsciiLower(meta.content_type);
  if (FindSubstr(lowered_type, "application/x-www-form-urlencoded") > 0) {
    ParseUrlEncoded(body);
  } else if (FindSubstr(lowered_type, "multipart/form-data") > 0) {
    ParseMultipart(body, meta.content_type);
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
