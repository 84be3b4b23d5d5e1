// The compile request: checks that a file to compile was named, collects
// the compiler's arguments from the request variables, checks the command
// and the compiler path, and hands them to RunCompiler.
#pragma once

#include <string>

#include "common/text/text.h"
#include "server/compile/compile_log.h"
#include "server/compile/settings.h"

/// The compiler arguments of this request: the value of every request
/// variable whose name begins with "param", in request order.
extern TStrArray CollectedArgs;

/// kilnserv's main flow with the site's `settings`: their problems when
/// they have some, "Too many request fields" when the intake dropped some,
/// the refusal of RequestFromClient, "No compilation file specified."
/// without a "param0", else ServeCompileRequest. `record` takes what the
/// request came to.
void ServeRequest(const TServerSettings& settings, TCompileRecord& record);

/// True when the request was posted and carries no browser's "Origin" or
/// "Sec-Fetch-Site" header. Otherwise false, with "405 Method Not Allowed"
/// and "Allow: POST", or "403 Forbidden", the reason on the page and its
/// word in `record`.
bool RequestFromClient(TCompileRecord& record);

/// Collects the arguments (their count and the real path of the first go
/// into `record`), then runs the compile command or reports a command
/// error.
void ServeCompileRequest(const TServerSettings& settings, TCompileRecord& record);

/// Fills `args` with the values (as the intake decoded them) of the
/// request variables whose names begin with "param", in order.
void CollectArguments(TStrArray& args);

/// True when the filtered value of "cmd" is exactly "compile".
bool IsCompileCommand();

/// The value of "compilepath" as the intake decoded it; "" when absent.
std::string GetCompilerPath();

/// Reports a missing compiler path or calls RunCompiler.
void RunCompileCommand(const TServerSettings& settings, TCompileRecord& record);

/// Writes "Error: Settings not valid, no compile runs:" and each problem
/// on a line of its own.
void ReportSettingsProblems(const TStrArray& problems);

/// Writes "No compilation file specified.".
void ReportNoFile();

/// Writes "Command error".
void ReportCommandError();
