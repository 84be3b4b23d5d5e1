// The whole request intake, into a record of its own. Input: method, query
// string, content length and content type as four lines, then the body (a
// short body is padded).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/text/text.h"
#include "fuzz/fuzz_input.h"
#include "server/runtime/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  TRequestMeta meta;
  meta.Method = TakeUntil(input, '\n');
  meta.QueryString = TakeUntil(input, '\n');
  meta.ContentLength = TakeUntil(input, '\n');
  meta.ContentType = TakeUntil(input, '\n');
  // Keep the fuzzer's lengths small: the cap is 20 MiB of padding otherwise.
  if (TextToUInt32(meta.ContentLength) > 1 << 16) return 0;
  TRequestRecord record;
  size_t offered = 0;
  // Small, varying pieces: the url-encoded body is split while it is read.
  IntakeRequest(
      meta, UploadCapBytes(kDefaultUploadMaxSize),
      [&input, &offered](char* buffer, size_t capacity) {
        const size_t n = std::min({capacity, input.size() - offered, 1 + offered % 7});
        std::memcpy(buffer, input.data() + offered, n);
        offered += n;
        return n;
      },
      record);
  Check(offered <= TextToUInt32(meta.ContentLength));
  for (const TWebUpFile& file : record.Files) Check(file.Size == static_cast<int32_t>(file.Data.size()));
  Check(record.Vars.size() + record.Files.size() <= kMaxRequestFields);
  if (meta.Method != "GET" && meta.Method != "POST") Check(record.Vars.empty());
  const bool url_encoded = FindSubstr(AsciiLower(meta.ContentType), "application/x-www-form-urlencoded") > 0;
  if (meta.Method == "POST" && url_encoded) {
    // The same request split from whole texts must give the same list.
    TRequestRecord whole;
    ParseUrlEncoded(meta.QueryString, whole);
    std::string body(input.substr(0, std::min<size_t>(input.size(), TextToUInt32(meta.ContentLength))));
    body.resize(TextToUInt32(meta.ContentLength), '\x1A');
    ParseUrlEncoded(body, whole);
    Check(whole.Vars == record.Vars);
    Check(whole.DroppedFields == record.DroppedFields);
  }
  return 0;
}
