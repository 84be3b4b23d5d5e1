// The compile request: kiln posts the compile form to kilnserv, prints the
// status report with a tip for the usual failures and relays the body (the
// compiler's output) for the status 200.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli/netrc.h"

/// The netrc file read for this run (see NetrcPath), and whether a login
/// from it went with the request; set by RunCompileRequest, told by ShowTip.
extern std::string NetrcFile;
extern bool LoginSent;

/// Builds and sends the request, prints the report, relays the body and
/// returns kiln's exit status (see KilnExitStatus; for 200 the compiler's
/// status from "X-Compile-Status" when the server sent one). Ends the
/// program through ShowProblem when the connection cannot be made, and
/// with kExitHttpStatus when the response head passes its limits.
int RunCompileRequest();

/// True for "localhost" (ignoring ASCII case) and dotted quads whose first
/// group is 127: the hosts to which a password may go without TLS.
bool IsLoopbackHost(std::string_view host);

/// The login that the netrc file holds for the host of Domain, or nothing.
/// Ends the program through ShowUsage when there is one and Domain is plain
/// HTTP to a host that is not loopback: the password would go in the clear.
std::optional<TNetrcLogin> LoginForDomain();

/// "param<i>=<UrlEncode(arg)>&" for each compiler argument, in order.
std::string BuildParamFields();

/// Keeps 0-9, a-z, A-Z and "_", turns a blank into "+" and every other
/// byte into "%" and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

/// Writes "Problem: " and `text` as two lines and ends the program with
/// the connection-failure status.
[[noreturn]] void ShowProblem(std::string_view text);

/// Writes "kiln: " and `text` (why the TLS connection was refused) as one
/// line and ends the program with the connection-failure status.
[[noreturn]] void ShowTlsProblem(std::string_view text);

/// Writes the status report: the code, the redirect address if any, the message.
void ShowResponse(uint16_t code, std::string_view location, std::string_view message);

/// Writes the tip for 301, 302, 401, 404 and 500; nothing for other codes.
/// The 401 tip names NetrcFile.
void ShowTip(uint16_t code);

/// The compiler's exit status that `value` of "X-Compile-Status" carries
/// (blanks trimmed, a decimal number from 0 to 255), or -1 when unreadable.
int CompileStatusFromHeader(std::string_view value);
