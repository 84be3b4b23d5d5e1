#include "server/compile/compiler_runner.h"

#include <unistd.h>

#include "server/compile/lazarus_build.h"
#include "server/compile/project_folder.h"
#include "server/compile/request_checks.h"
#include "server/compile/run_limits.h"
#include "server/compile/sandbox.h"

namespace {

const TRefusal kTooLong = {TOutcome::TooLong, "Compiler arguments too long"};

TRefusal NoSandbox(const std::string& reason) {
  return {TOutcome::NoSandbox, "Compiler sandbox not available: " + reason};
}

// The refusal of a start that made no process; nullopt for one that did, or
// whose program could not be executed.
std::optional<TRefusal> StartRefusal(TStartKind kind) {
  switch (kind) {
    case TStartKind::ArgumentsTooLong:
      return kTooLong;
    case TStartKind::NoProcess:
      return TRefusal{TOutcome::NoProcess, "AssignStream failed !"};
    case TStartKind::NotExecuted:
    case TStartKind::Started:
      break;
  }
  return std::nullopt;
}

// What the two runners share: the child, once started, and its streams.
class TStartedChild {
 public:
  void Take(const TStartResult& started) {
    if (started.Kind != TStartKind::Started) return;
    pid_ = started.Pid;
    streams_.Input.Reset();  // the compiler reads end-of-file at once
  }

  TCompilerStreams& Streams() { return streams_; }

  TCompilerRun Collect(const TRunBounds& bounds, const TLiveOutput* live) {
    TCompilerRun run;
    if (pid_ > 0) CollectCompilerRun(pid_, streams_, run, bounds, live);
    return run;
  }

 private:
  TCompilerStreams streams_;
  pid_t pid_ = 0;
};

// Without a sandbox the compiler starts with the memory and file size
// limits as soft limits of its own, and as nice as the run asks; the process count is left alone, since
// outside the sandbox's user namespace the system would count every process
// of the web server's user against it. The folder of the file to compile is
// the project.
class TUnconfinedRunner final : public TCompilerRunner {
 public:
  TUnconfinedRunner(const TServerSettings& settings, const std::string& path, const TStrArray& args)
      : settings_(settings), path_(path), args_(args), project_(OpenUnconfinedProject(args)) {}

  int Project() const override { return project_.Get(); }

  std::optional<TRefusal> ProjectMoved() const override { return std::nullopt; }

  std::optional<TRefusal> Start() override {
    const TChildLimitsHeld held(settings_.Limits);
    // The child inherits the priority from its start; this process only
    // relays from here on, and so keeps it.
    LowerPriority(getpid(), settings_.Limits.Nice);
    const TStartResult started =
        AssignStream(path_, args_, CompilerEnvironment(settings_.CompilerEnv, ""), child_.Streams());
    child_.Take(started);
    return StartRefusal(started.Kind);
  }

  TRunResult Finish(const TRunBounds& bounds, const TLiveOutput* live) override {
    return {child_.Collect(bounds, live), std::nullopt};
  }

 private:
  const TServerSettings& settings_;
  const std::string path_;
  const TStrArray args_;
  const TUniqueFd project_;
  TStartedChild child_;
};

// The compiler confined by `plan`; the sandbox tells whether it ran.
class TConfinedRunner final : public TCompilerRunner {
 public:
  TConfinedRunner(const TRunLimits& limits, const std::string& path, const TStrArray& args, TSandboxPlan plan)
      : limits_(limits), path_(path), args_(args), plan_(std::move(plan)) {}

  int Project() const override { return plan_.ReadWrite[0].Fd.Get(); }

  std::optional<TRefusal> ProjectMoved() const override {
    for (const TOpenFolder& folder : plan_.ReadWrite) {
      if (!SameFolder(folder.Fd.Get(), folder.Path))
        return TRefusal{TOutcome::ProjectChanged, "Project changed while waiting: ", folder.Path};
    }
    return std::nullopt;
  }

  std::optional<TRefusal> Start() override {
    std::string reason;
    const TStartResult started = SandboxStart(plan_, limits_, path_, args_, child_.Streams(), reason);
    child_.Take(started);
    if (started.Kind == TStartKind::NotExecuted) return NoSandbox(reason);
    return StartRefusal(started.Kind);
  }

  TRunResult Finish(const TRunBounds& bounds, const TLiveOutput* live) override {
    TRunResult result = {child_.Collect(bounds, live), std::nullopt};
    if (result.Run.Abandoned) return result;
    std::string reason;
    switch (SandboxOutcome(result.Run, reason)) {
      case TSandboxOutcome::Unavailable:
        result.Refusal = NoSandbox(reason);
        break;
      case TSandboxOutcome::TooManyArguments:
        result.Refusal = kTooLong;
        break;
      case TSandboxOutcome::NotExecuted:
        result.Run = TCompilerRun();
        break;
      case TSandboxOutcome::Ran:
        break;
    }
    return result;
  }

 private:
  const TRunLimits& limits_;
  const std::string path_;
  const TStrArray args_;
  const TSandboxPlan plan_;
  TStartedChild child_;
};

}  // namespace

std::optional<TRefusal> ChooseRunner(const TServerSettings& settings, const std::string& path,
                                     const TStrArray& args, std::unique_ptr<TCompilerRunner>& runner) {
  if (!settings.Sandbox) {
    runner = std::make_unique<TUnconfinedRunner>(settings, path, args);
    return std::nullopt;
  }
  TSandboxPlan plan;
  if (auto refusal = PlanConfinement(settings, path, args, plan)) return refusal;
  // Confined, lazbuild sees no /etc/lazarus: it is told where the Lazarus folder and fpc are; and
  // what it keeps under HOME belongs in the sandbox's /tmp rather than in the project.
  const bool lazarus = IsLazarusBuilder(path);
  if (lazarus) plan.Environment = LazarusBuildEnvironment(plan.Environment);
  const TStrArray confined_args = lazarus ? LazarusBuildArgs(args) : args;
  runner = std::make_unique<TConfinedRunner>(settings.Limits, path, confined_args, std::move(plan));
  return std::nullopt;
}
