// kiln's reading of a response: the status line, the headers and the body
// lines, from the input in refills of 256 bytes, so that lines and line
// ends fall across refills.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/http/http.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view response(reinterpret_cast<const char*>(data), size);
  TLineReader lines = LinesOfText(response, 256);
  THTTPConnection connection;
  ReadResponseHead(lines, connection.StatusText, connection.ResponseHeaders);
  std::string location, message;
  HttpResponse(connection, location, message);
  Check(message.size() <= size);
  size_t relayed = 0;
  for (int guard = 0; !lines.AtEnd() && guard <= static_cast<int>(size); ++guard) {
    const std::string line = lines.ReadLine();
    Check(line.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos);
    relayed += line.size();
  }
  Check(lines.AtEnd());
  Check(relayed + message.size() <= size);
  return 0;
}
