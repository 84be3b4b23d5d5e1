/*
 * Finds the netrc login for the host of Domain and withholds it when the request would carry it in
 * the clear. NetrcFile is set even when the file cannot be read.
 */
#include "client/cli/login_policy.h"

#include "client/cli/args.h"
#include "client/http/address.h"
#include "client/http/http.h"
#include "common/text/text.h"
#include "common/text/text_file.h"

std::string NetrcFile;
bool LoginSent = false;

bool IsLoopbackHost(std::string_view host) {
  return EqualsIgnoringAsciiCase(host, "localhost") || (IsDottedQuad(host) && host.starts_with("127."));
}

TLoginChoice LoginForDomain() {
  NetrcFile = NetrcPath();
  std::string text;
  if (NetrcFile.empty() || !ReadWholeFile(NetrcFile, text)) return {};
  const THTTPTarget target = HttpTarget(Domain);
  std::optional<TNetrcLogin> login = NetrcLogin(text, target.Host);
  // The test needs a login first: plain HTTP to a host without an entry gives neither login nor
  // refusal.
  if (login && !target.Secure && !IsLoopbackHost(target.Host)) {
    return {std::nullopt,
            "A login for " + target.Host + " is in " + NetrcFile +
                ", but the domain is plain HTTP and would send the password in the clear: use https://" +
                target.Host + " (or a loopback address)."};
  }
  return {std::move(login), ""};
}
