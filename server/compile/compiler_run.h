// Running the compiler for an accepted request and relaying its output:
// once the compiler and the file to compile pass the site's checks (see
// request_checks.h) and a compile slot is taken, the compiler runs confined to the request's project (see
// sandbox.h) and within the run's limits, with its standard output on a terminal of its own (so that it
// writes as it goes) and its standard input and error on pipes, and once it has ended
// every line of its standard output and then of its standard error becomes a page line. The response header
// "X-Compile-Status" tells how it ended.
#pragma once

#include <optional>
#include <string>

#include "common/text/text.h"
#include "server/compile/answer_kind.h"
#include "server/compile/compile_log.h"
#include "server/compile/refusal.h"
#include "server/compile/settings.h"

/// The compile status when the time limit stopped the compiler.
inline constexpr int kStoppedStatus = 137;
/// The compile status when kilnserv ended a run past another of its
/// limits (output, memory, disk): that of a refused request.
inline constexpr int kRefusedRunStatus = 255;

/// The whole run for `path` (as the request named it) and `args`, with
/// the site's `settings`, answered as `answer` tells; `record` takes its
/// outcome, status and costs. The refusal when the path or the file to
/// compile is refused, or the compiler could not be started.
std::optional<TRefusal> RunCompiler(const TServerSettings& settings, const TAnswerKind& answer,
                                    TCompileRecord& record, std::string path, const TStrArray& args);

/// Refuses (nothing runs) an argument holding a zero byte, then chooses the
/// runner (ChooseRunner: unless the sandbox is off, refusing a file to
/// compile outside the source folders); takes a compile slot (busy when none
/// came), refuses a project whose path no longer leads to the folder held
/// open and a file to compile that is no longer a regular file, starts the
/// compiler (confined, lazbuild with LazarusBuildArgs and
/// LazarusBuildEnvironment, or as it is when the sandbox is off) within
/// settings.Limits, collects its output while it runs (ending the run past
/// its time, output, memory or the disk guard), gives the slot back once it
/// has ended, and relays the output. An argument list that the kernel finds
/// too long is refused too, and so is every compile when the sandbox cannot
/// be made. When the client of a streamed answer goes while the request
/// waits or the compiler runs, the wait or the run ends at once, and so
/// does this (ClientGoneRefusal, which writes nothing more).
std::optional<TRefusal> ExecuteAndRelay(const TServerSettings& settings, const TAnswerKind& answer,
                                        TCompileRecord& record, const std::string& path,
                                        const TStrArray& args);
