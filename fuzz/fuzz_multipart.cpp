// Multipart decoding. Input: a content type, a line feed, then the body.
// When the input holds no line feed, it becomes the content of one file
// part in a well-formed body instead, which must come back byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "server/runtime/runtime.h"

namespace {

void DecodeAsIs(std::string_view content_type, std::string_view body) {
  TRequestRecord record;
  ParseMultipart(body, content_type, record);
  size_t total = 0;
  for (const TWebVariable& entry : record.Vars) total += entry.value.size();
  for (const TWebUpFile& file : record.Files) {
    Check(file.Size == static_cast<int32_t>(file.Data.size()));
    total += file.Data.size();
  }
  Check(total <= body.size());
}

void RoundTrip(std::string_view content) {
  // Content that holds the boundary would cut the part: not a round trip.
  if (content.find("--XyZ") != std::string_view::npos) return;
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string(content) + "\r\n--XyZ--\r\n";
  TRequestRecord record;
  ParseMultipart(body, "multipart/form-data; boundary=XyZ", record);
  Check(record.Files.size() == 1);
  Check(record.Files[0].Data == content);
  Check(record.Files[0].FileName == "f.bin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    RoundTrip(input);
  } else {
    DecodeAsIs(input.substr(0, newline), input.substr(newline + 1));
  }
  return 0;
}
