// Which login goes with the request: the one that the netrc file holds for
// the host that kiln asks, and only over TLS or to a loopback host, where the
// password cannot be read on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/cli/netrc.h"
#include "client/http/http.h"

/// True for "localhost" (ignoring ASCII case) and dotted quads whose first
/// group is 127: the hosts to which a password may go without TLS.
bool IsLoopbackHost(std::string_view host);

/// The login for the request, or why there is none that may go.
struct TLoginChoice {
  std::optional<TNetrcLogin> Login;
  std::string Refusal;  // the usage problem, when a login may not go
};

/// The login that `netrc_file` (none when empty or unreadable) holds for
/// the host of `target`, or nothing. When there is one and `target` is
/// plain HTTP to a host that is not loopback, the password would go in the
/// clear: no login then, and the refusal says so.
TLoginChoice LoginForTarget(const THTTPTarget& target, const std::string& netrc_file);
