// kiln's reading of a netrc file: the first line of the input is the host,
// the rest the file's text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/cli/netrc.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view host = input.substr(0, line_end);
  const std::string_view text =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  const std::optional<TNetrcLogin> login = NetrcLogin(text, host);
  if (!login) return 0;
  Check(!login->Login.empty());
  Check(login->Login.size() + login->Password.size() <= text.size());
  const size_t plain = login->Login.size() + 1 + login->Password.size();
  Check(BasicAuthorization(*login).size() == 6 + (plain + 2) / 3 * 4);
  return 0;
}
