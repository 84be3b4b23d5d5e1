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
/// returns kiln's exit status (see TKilnExitStatus; for 200 the compiler's
/// status from "X-Compile-Status" when the server sent one). A 200 answer
/// without that header whose body is a file (IsFileNotPage) is not relayed:
/// ShowFileTip says so, and the status is TKilnExitStatus::HttpStatus. Ends the program
/// through ShowProblem when the connection cannot be made, and with
/// TKilnExitStatus::HttpStatus when the response head passes its limits.
int RunCompileRequest();

/// The most of a body's start that IsFileNotPage looks at.
inline constexpr size_t kFileTestSize = 8000;

/// True when the first kFileTestSize bytes of `body` hold a zero byte:
/// what git takes for a binary file, and what no compiler line relayed by
/// kilnserv holds. A web server that sends the program instead of running
/// it answers so.
bool IsFileNotPage(std::string_view body);

/// Writes the line that says the server sent a file for ServerPath, not a
/// compile page, and asks whether CGI is enabled for it.
void ShowFileTip();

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

/// Writes "Problem: " and `text` as two lines, then two blanks and `reason`
/// (why, in plain words) as a third when it is not empty, and ends the
/// program with the connection-failure status.
[[noreturn]] void ShowProblem(std::string_view text, std::string_view reason);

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
