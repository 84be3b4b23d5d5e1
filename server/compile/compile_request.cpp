#include "server/compile/compile_request.h"

#include <cstdlib>

#include "server/compile/compiler_run.h"
#include "server/runtime/runtime.h"

TStrArray CollectedArgs;

void ServeRequest() {
  if (!RequestVarExists("param0")) ReportNoFile();
  ServeCompileRequest();
}

void ServeCompileRequest() {
  CollectedArgs.clear();
  CollectArguments(CollectedArgs);
  if (IsCompileCommand()) {
    RunCompileCommand();
  } else {
    ReportCommandError();
  }
}

void CollectArguments(TStrArray& args) {
  constexpr std::string_view kPrefix = "param";
  const long count = static_cast<long>(RequestVarCount());
  for (long i = 0; i < count; ++i) {
    if (RequestVarName(i, 0).starts_with(kPrefix)) args.push_back(RequestVarValue(i, 0));
  }
}

bool IsCompileCommand() { return RequestVar("cmd") == "compile"; }

std::string GetCompilerPath() { return RequestVarEx("compilepath", 0); }

void RunCompileCommand() {
  const std::string path = GetCompilerPath();
  if (path.empty()) {
    ReportError("compilepath not specified");
    return;
  }
  RunCompiler(path, CollectedArgs);
}

void ReportNoFile() {
  PageWriteLine("No compilation file specified.");
  std::exit(0);
}

void ReportCommandError() { PageWriteLine("Command error"); }
