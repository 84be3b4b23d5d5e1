// The compile request: kiln posts the compile form to kilnserv, prints the
// status report with a tip for the usual failures and relays the body (the
// compiler's output) for the status 200.
#pragma once

/// Builds and sends the request, prints the report, relays the body and
/// returns kiln's exit status (see TKilnExitStatus; for 200 the compiler's
/// status from "X-Compile-Status" when the server sent one). A 200 answer
/// without that header whose body is a file (IsFileNotPage) is not relayed:
/// ShowFileTip says so, and the status is TKilnExitStatus::HttpStatus. Ends the program
/// through ShowProblem when the connection cannot be made, and with
/// TKilnExitStatus::HttpStatus when the response head passes its limits.
int RunCompileRequest();
