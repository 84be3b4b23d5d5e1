/*
 * Picks the netrc login for the host of a request, and gives a refusal in its place when the
 * connection would expose the password.
 */
#include "client/cli/login_policy.h"

#include "client/http/address.h"
#include "common/text/text.h"
#include "common/text/text_file.h"

bool IsLoopbackHost(std::string_view host) {
  // The prefix alone would also let through a name such as "127.example.com", hence the dotted
  // quad test.
  return EqualsIgnoringAsciiCase(host, "localhost") || (IsDottedQuad(host) && host.starts_with("127."));
}

TLoginChoice LoginForTarget(const THTTPTarget& target, const std::string& netrc_file) {
  std::string text;
  // An unreadable file counts as no file: the request goes without a login and without a message.
  if (netrc_file.empty() || !ReadWholeFile(netrc_file, text)) return {};
  std::optional<TNetrcLogin> login = NetrcLogin(text, target.Host);
  if (login && !target.Secure && !IsLoopbackHost(target.Host)) {
    return {std::nullopt,
            "A login for " + target.Host + " is in " + netrc_file +
                ", but the domain is plain HTTP and would send the password in the clear: use https://" +
                target.Host + " (or a loopback address)."};
  }
  return {std::move(login), ""};
}
