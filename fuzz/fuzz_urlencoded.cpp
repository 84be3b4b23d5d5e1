// Url-encoded and cookie splitting with their decoding. The first byte
// picks the splitter; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/runtime/runtime.h"

namespace {

size_t DecodedBytes(const TWebVariables& list) {
  size_t total = 0;
  for (const TWebVariable& entry : list) total += entry.name.size() + entry.value.size();
  return total;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  InitRuntimeState();
  const std::string decoded = UrlDecode(text);
  Check(decoded.size() <= text.size());
  if (data[0] & 1) {
    ParseCookies(text);
    Check(DecodedBytes(RequestCookies) <= text.size());
  } else {
    ParseUrlEncoded(text);
    Check(DecodedBytes(RequestVars) <= text.size());
    // Every pair but a trailing one ends at an "&", so there are at most that many plus one.
    size_t ampersands = 0;
    for (char c : text) ampersands += c == '&';
    Check(RequestVars.size() <= ampersands + 1);
  }
  const std::string filtered = FilterValue(text, 2);
  Check(filtered.size() == text.size());
  FreeRuntimeState();
  return 0;
}
