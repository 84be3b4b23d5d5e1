#include "server/compile/compile_request.h"

#include <cstdlib>

#include "common/wire/compile_form.h"
#include "server/compile/compiler_run.h"
#include "server/runtime/runtime.h"

TStrArray CollectedArgs;

void ServeRequest(const TServerSettings& settings) {
  if (!settings.problems.empty()) {
    ReportSettingsProblems(settings.problems);
    return;
  }
  if (GetStateVarInt(kFieldsDroppedState) > 0) {
    ReportError("Too many request fields");
    return;
  }
  if (!RequestVarExists(kFirstParamField)) ReportNoFile();
  ServeCompileRequest(settings);
}

void ServeCompileRequest(const TServerSettings& settings) {
  CollectedArgs.clear();
  CollectArguments(CollectedArgs);
  if (IsCompileCommand()) {
    RunCompileCommand(settings);
  } else {
    ReportCommandError();
  }
}

void CollectArguments(TStrArray& args) {
  const long count = static_cast<long>(RequestVarCount());
  for (long i = 0; i < count; ++i) {
    if (RequestVarName(i, 0).starts_with(kParamFieldPrefix)) args.push_back(RequestVarValue(i, 0));
  }
}

bool IsCompileCommand() { return RequestVar(kCommandField) == kCompileCommand; }

std::string GetCompilerPath() { return RequestVarEx(kCompilerPathField, 0); }

void RunCompileCommand(const TServerSettings& settings) {
  const std::string path = GetCompilerPath();
  if (path.empty()) {
    ReportError("compilepath not specified");
    return;
  }
  RunCompiler(settings, path, CollectedArgs);
}

void ReportSettingsProblems(const TStrArray& problems) {
  std::string text = "Settings not valid, no compile runs:\r\n";
  for (const std::string& problem : problems) text += "  " + problem + "\r\n";
  ReportError(text);
}

void ReportNoFile() {
  PageWriteLine("No compilation file specified.");
  std::exit(0);
}

void ReportCommandError() { PageWriteLine("Command error"); }
