// Url-encoded and cookie splitting with their decoding, against the plain
// reading of the rules. The first byte picks the splitter, and whether the
// text is split again near the field cap; the rest is the text.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "server/runtime/runtime.h"
#include "tests/support/url_reference.h"

namespace {

size_t DecodedBytes(const TWebVariables& list) {
  size_t total = 0;
  for (const TWebVariable& entry : list) total += entry.name.size() + entry.value.size();
  return total;
}

// The list holds the pairs of the plain reading of the rules, in order.
bool HoldsPairs(const TWebVariables& list, const url_reference::Pairs& pairs) {
  if (list.size() != pairs.size()) return false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (list[i].name != pairs[i].first || list[i].value != pairs[i].second) return false;
  }
  return true;
}

// With room for only a few more fields, the same text keeps its first pairs
// and counts the others as dropped.
void CheckNearTheCap(std::string_view text, const TRequestRecord& whole) {
  constexpr size_t kRoom = 8;
  constexpr size_t kFull = kMaxRequestFields - kRoom;
  static const TWebVariables kNearlyFull = [] {
    TWebVariables list;
    for (size_t i = 0; i < kFull; ++i) list.push_back({"p", ""});
    return list;
  }();
  TRequestRecord record;
  record.Vars = kNearlyFull;
  ParseUrlEncoded(text, record);
  const size_t kept = std::min(kRoom, whole.Vars.size());
  Check(record.Vars.size() == kFull + kept);
  for (size_t i = kFull; i < record.Vars.size(); ++i) Check(record.Vars[i] == whole.Vars[i - kFull]);
  Check(record.DroppedFields == whole.Vars.size() + whole.DroppedFields - kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string decoded = UrlDecode(text);
  Check(decoded.size() <= text.size());
  Check(decoded == url_reference::Decode(text));
  if (data[0] & 1) {
    TWebVariables cookies;
    SplitPairs(text, kCookiePairs, cookies);
    Check(DecodedBytes(cookies) <= text.size());
    Check(HoldsPairs(cookies, url_reference::Split(text, ';', true)));
  } else {
    TRequestRecord record;
    ParseUrlEncoded(text, record);
    Check(DecodedBytes(record.Vars) <= text.size());
    Check(HoldsPairs(record.Vars, url_reference::Split(text, '&', false)));
    // Every pair but a trailing one ends at an "&", so there are at most that many plus one.
    size_t ampersands = 0;
    for (char c : text) ampersands += c == '&';
    Check(record.Vars.size() <= ampersands + 1);
    if ((data[0] & 6) == 6) CheckNearTheCap(text, record);
  }
  const std::string filtered = FilterValue(text, TFilterLevel::Filtered);
  Check(filtered.size() == text.size());
  return 0;
}
