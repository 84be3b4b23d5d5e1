// kiln's reading of a netrc file: the first line of the input is the host,
// the rest the file's text.
#include <cstdint>
#include <string_view>

#include "client/cli/netrc.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view host = TakeUntil(text, '\n');
  const std::optional<TNetrcLogin> login = NetrcLogin(text, host);
  if (!login) return 0;
  Check(!login->Login.empty());
  Check(login->Login.size() + login->Password.size() <= text.size());
  const size_t plain = login->Login.size() + 1 + login->Password.size();
  Check(BasicAuthorization(*login).size() == 6 + (plain + 2) / 3 * 4);
  return 0;
}
