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
// (`whole` is a copy: the list is split again).
void CheckNearTheCap(std::string_view text, TWebVariables whole) {
  constexpr size_t kRoom = 8;
  constexpr size_t kFull = kMaxRequestFields - kRoom;
  static const TWebVariables kNearlyFull = [] {
    TWebVariables list;
    for (size_t i = 0; i < kFull; ++i) list.push_back({"p", ""});
    return list;
  }();
  RequestVars = kNearlyFull;
  ParseUrlEncoded(text);
  Check(RequestVars.size() == kFull + std::min(kRoom, whole.size()));
  for (size_t i = kFull; i < RequestVars.size(); ++i) Check(RequestVars[i] == whole[i - kFull]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  InitRuntimeState();
  const std::string decoded = UrlDecode(text);
  Check(decoded.size() <= text.size());
  Check(decoded == url_reference::Decode(text));
  if (data[0] & 1) {
    ParseCookies(text);
    Check(DecodedBytes(RequestCookies) <= text.size());
    Check(HoldsPairs(RequestCookies, url_reference::Split(text, ';', true)));
  } else {
    ParseUrlEncoded(text);
    Check(DecodedBytes(RequestVars) <= text.size());
    Check(HoldsPairs(RequestVars, url_reference::Split(text, '&', false)));
    // Every pair but a trailing one ends at an "&", so there are at most that many plus one.
    size_t ampersands = 0;
    for (char c : text) ampersands += c == '&';
    Check(RequestVars.size() <= ampersands + 1);
    if ((data[0] & 6) == 6) CheckNearTheCap(text, RequestVars);
  }
  const std::string filtered = FilterValue(text, TFilterLevel::Filtered);
  Check(filtered.size() == text.size());
  FreeRuntimeState();
  return 0;
}
