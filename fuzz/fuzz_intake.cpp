// The whole request intake. Input: method, query string, content length
// and content type as four lines, then the body (a short body is padded).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/runtime/runtime.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::string_view NextLine(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  TRequestMeta meta;
  meta.method = NextLine(input);
  meta.query_string = NextLine(input);
  meta.content_length = NextLine(input);
  meta.content_type = NextLine(input);
  // Keep the fuzzer's lengths small: the cap is 20 MiB of padding otherwise.
  if (TextToUInt32(meta.content_length) > 1 << 16) return 0;
  InitRuntimeState();
  size_t offered = 0;
  IntakeRequest(meta, [&input, &offered](char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, input.size() - offered);
    std::memcpy(buffer, input.data() + offered, n);
    offered += n;
    return n;
  });
  Check(offered <= TextToUInt32(meta.content_length));
  for (const TWebUpFile& file : UploadedFiles) Check(file.Size == static_cast<int32_t>(file.Data.size()));
  if (meta.method != "GET" && meta.method != "POST") Check(RequestVars.empty());
  FreeRuntimeState();
  return 0;
}
