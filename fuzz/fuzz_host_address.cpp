// kiln's reading of a domain: the url taken apart into scheme, host and
// port, and an IPv6 address in its text form, checked against the system's
// own reading (inet_pton) wherever no dotted quad is involved, whose groups
// kiln reads as decimal with leading zeros where inet_pton refuses them.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/http/address.h"
#include "client/http/http.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const THTTPTarget target = HttpTarget(text);
  Check(target.Host.size() <= text.size());
  Check(text.find(target.Host) != std::string::npos);

  uint8_t address[16] = {};
  const bool read = Ipv6TextToAddress(text, address);
  if (text.find('.') != std::string::npos || text.find('\0') != std::string::npos) return 0;
  uint8_t reference[16] = {};
  const bool system_read = inet_pton(AF_INET6, text.c_str(), reference) == 1;
  Check(read == system_read);
  Check(!read || std::memcmp(address, reference, 16) == 0);
  return 0;
}
