// The compiler of one accepted request as one object, in the way of a
// build tool's subprocess: chosen once (confined by the sandbox, see
// sandbox.h, or not), started once, finished once with how it ended. The
// run's steps ask it, never which kind it is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/text/text.h"
#include "server/compile/process.h"
#include "server/compile/refusal.h"
#include "server/compile/settings.h"

/// How a run ended: what the compiler wrote and its status, or the refusal
/// of a run that did not happen after all (the sandbox could not run it,
/// or no one takes its output any more).
struct TRunResult {
  TCompilerRun Run;
  std::optional<TRefusal> Refusal;
};

/// One compiler run, confined or not.
class TCompilerRunner {
 public:
  virtual ~TCompilerRunner() = default;

  /// The project folder (O_PATH) whose compiles take turns; -1 for none.
  virtual int Project() const = 0;

  /// Once the project's turn is held: the refusal "project_changed" when a
  /// folder's path no longer leads to the folder held open since its check
  /// (a link, or another folder moved into its place); else nullopt.
  virtual std::optional<TRefusal> ProjectMoved() const = 0;

  /// Starts the compiler within the run's limits; the refusal when it cannot
  /// be started. Without a sandbox, a program that cannot be executed is no
  /// refusal: the run then ends as one with kNotExecutedStatus.
  virtual std::optional<TRefusal> Start() = 0;

  /// Collects the started compiler until it has ended (CollectCompilerRun
  /// with `bounds` and `live`) and tells how it ended; a run that never
  /// started ends at once with kNotExecutedStatus and no output.
  virtual TRunResult Finish(const TRunBounds& bounds, const TLiveOutput* live) = 0;
};

/// The runner of `path` (as allowed) with `args` under `settings`: confined
/// by PlanConfinement's plan (lazbuild with LazarusBuildArgs) unless the
/// sandbox is off, in `runner`; the plan's refusal when it refuses.
std::optional<TRefusal> ChooseRunner(const TServerSettings& settings, const std::string& path,
                                     const TStrArray& args, std::unique_ptr<TCompilerRunner>& runner);
