// Which login goes with the request: the one that the netrc file holds for
// the host of Domain, and only over TLS or to a loopback host, where the
// password cannot be read on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/cli/netrc.h"

/// The netrc file read for this run (see NetrcPath), and whether a login
/// from it went with the request; set by RunCompileRequest, told by ShowTip.
extern std::string NetrcFile;
extern bool LoginSent;

/// True for "localhost" (ignoring ASCII case) and dotted quads whose first
/// group is 127: the hosts to which a password may go without TLS.
bool IsLoopbackHost(std::string_view host);

/// The login for the request, or why there is none that may go.
struct TLoginChoice {
  std::optional<TNetrcLogin> Login;
  std::string Refusal;  // the usage problem, when a login may not go
};

/// The login that the netrc file holds for the host of Domain, or nothing.
/// When there is one and Domain is plain HTTP to a host that is not
/// loopback, the password would go in the clear: no login then, and the
/// refusal says so.
TLoginChoice LoginForDomain();
