// The compile request: kiln posts the compile form to kilnserv, prints the
// status report with a tip for the usual failures and relays the body (the
// compiler's output) for the status 200.
#pragma once

#include <optional>

#include "client/cli/args.h"
#include "client/cli/client_settings.h"
#include "client/cli/stop.h"

/// How a compile request ended: kiln's exit status once the answer came,
/// or why kiln stops.
struct TRequestOutcome {
  int Status = 0;
  std::optional<TKilnStop> Stop;
};

/// Builds the request that `command` asks for and sends it, with what
/// `settings` say (the stream, the login from the netrc file, the CA file
/// and the idle limit), prints the report, relays the body and
/// gives kiln's exit status (see TKilnExitStatus; for 200 the compiler's
/// status from "X-Compile-Status" when the server sent one, and for a
/// streamed answer the status its last line tells). A 200 answer without
/// that header whose body is a file (IsFileNotPage) is not relayed:
/// ShowFileTip says so, and the status is TKilnExitStatus::HttpStatus.
/// Stops kiln when the login may not go, the connection cannot be made or
/// is refused by TLS, the response head passes its limits, the connection's
/// stream fails, or a streamed answer breaks off before its last line.
TRequestOutcome RunCompileRequest(const TKilnCommand& command, const TClientSettings& settings);
