// The compile request, from its top: checks that a file to compile was
// named, collects the compiler's arguments from the request variables,
// checks the command and the compiler path, and hands them to RunCompiler.
// Every check returns its refusal; this is the one place that writes a
// refusal's page and the request's compile log line.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/text/text.h"
#include "server/compile/answer_kind.h"
#include "server/compile/compile_log.h"
#include "server/compile/refusal.h"
#include "server/compile/settings.h"

/// kilnserv's main flow with the site's `settings`: their problems when
/// they have some, "Too many request fields" when the intake dropped some,
/// the refusal of OriginRefusal, "No compilation file specified."
/// without a "param0", else ServeCompileRequest; a refusal goes on the page
/// (WriteRefusal). `record` takes what the request came to.
void ServeRequest(const TServerSettings& settings, TCompileRecord& record);

/// Writes the page of `refusal` as `answer` goes out: its status header
/// (405 with "Allow: POST" for a request not posted, 403 for one from a web
/// page), then an empty line and "Error: " with RefusalText; the busy answer
/// (TAnswerKind::WriteBusy, retry after the queue's time, at least a
/// second); a plain line for a request without a file or a command, and for
/// a compiler that could not be started; nothing for a client that has gone.
void WriteRefusal(const TRefusal& refusal, const TAnswerKind& answer, const TServerSettings& settings);

/// nullopt when the request was posted and carries no browser's "Origin" or
/// "Sec-Fetch-Site" header. Otherwise the refusal "not_posted" or
/// "from_web_page".
std::optional<TRefusal> OriginRefusal();

/// Collects the arguments (their count and the real path of the first go
/// into `record`), then runs the compile command, or refuses a command
/// that is not "compile".
std::optional<TRefusal> ServeCompileRequest(const TServerSettings& settings, const TAnswerKind& answer,
                                            TCompileRecord& record);

/// Fills `args` with the values (as the intake decoded them) of the
/// request variables whose names begin with "param", in order.
void CollectArguments(TStrArray& args);

/// True when the filtered value of "cmd" is exactly "compile".
bool IsCompileCommand();

/// The value of "compilepath" as the intake decoded it; "" when absent.
std::string GetCompilerPath();

/// Refuses a missing compiler path or calls RunCompiler.
std::optional<TRefusal> RunCompileCommand(const TServerSettings& settings, const TAnswerKind& answer,
                                          TCompileRecord& record, const TStrArray& args);

/// "Settings not valid, no compile runs:" and each problem on a line of
/// its own.
std::string SettingsProblemsText(const TStrArray& problems);

/// Once the page is complete: sends the header block if nothing went out,
/// puts standard output on /dev/null for a classic answer (so that the web
/// server ends the response now rather than after the log line; a streamed
/// answer writes its last line after it), then appends the request's line,
/// with its wall time since `start`, to the compile log at `log_path`.
void LogRequest(const std::string& log_path, TCompileRecord& record,
                std::chrono::steady_clock::time_point start);
