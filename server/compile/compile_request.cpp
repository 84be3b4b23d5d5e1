/*
 * Takes a request through a chain of checks to either a refusal on the page or a call of
 * RunCompiler. The record travels along and takes the outcome for the log. The arguments travel in
 * the global CollectedArgs, which ServeCompileRequest fills and RunCompileCommand reads, so the
 * collecting must come first.
 */
#include "server/compile/compile_request.h"

#include "common/wire/compile_form.h"
#include "server/compile/compiler_run.h"
#include "server/compile/refusal.h"
#include "server/compile/request_checks.h"
#include "server/runtime/runtime.h"

TStrArray CollectedArgs;

// The first check that fails ends the request, so the order decides the outcome: a GET under bad
// settings is recorded as bad_settings, not not_posted.
void ServeRequest(const TServerSettings& settings, TCompileRecord& record) {
  if (!settings.Problems.empty()) {
    record.Outcome = "bad_settings";
    ReportSettingsProblems(settings.Problems);
    return;
  }
  // A dropped field may have been an argument, and the compiler would then run without it.
  if (GetStateVarInt(kFieldsDroppedState) > 0) {
    ReportRefused(record, "too_many_fields", "Too many request fields");
    return;
  }
  if (!RequestFromClient(record)) return;
  if (!RequestVarExists(kFirstParamField)) {
    record.Outcome = "no_file";
    ReportNoFile();
    return;
  }
  ServeCompileRequest(settings, record);
}

bool RequestFromClient(TCompileRecord& record) {
  // A web page can make a browser send a GET (an image, a link) to any
  // site, and only a browser sends these headers; kiln posts and sends neither.
  if (CgiEnv.RequestMethod() != "POST") {
    // Headers are set before ReportRefused because it writes to the page, and headers must precede
    // the body.
    SetHeader("Status", "405 Method Not Allowed");
    SetHeader("Allow", "POST");
    ReportRefused(record, "not_posted", "Compile requests must be posted");
    return false;
  }
  if (EnvVarIsSet("HTTP_ORIGIN") || EnvVarIsSet("HTTP_SEC_FETCH_SITE")) {
    SetHeader("Status", "403 Forbidden");
    ReportRefused(record, "from_web_page", "Requests from web pages are refused");
    return false;
  }
  return true;
}

void ServeCompileRequest(const TServerSettings& settings, TCompileRecord& record) {
  CollectedArgs.clear();
  CollectArguments(CollectedArgs);
  // The count includes the file itself: a file and two options give 3. Count and source are
  // recorded before the command is checked, so a bad_command record has them too.
  record.Arguments = CollectedArgs.size();
  if (!CollectedArgs.empty()) record.Source = RealPath(CollectedArgs[0]);
  if (IsCompileCommand()) {
    RunCompileCommand(settings, record);
  } else {
    record.Outcome = "bad_command";
    ReportCommandError();
  }
}

// Appends without clearing, so the caller empties the array first. Order is that of the request,
// not of the number in the name: a param1 sent before param0 comes first, and its value becomes
// the record's Source.
void CollectArguments(TStrArray& args) {
  const long count = static_cast<long>(RequestVarCount());
  for (long i = 0; i < count; ++i) {
    if (RequestVarName(i, TFilterLevel::AsStored).starts_with(kParamFieldPrefix))
      args.push_back(RequestVarValue(i, TFilterLevel::AsStored));
  }
}

// The match is exact, so an absent command or one in other letter case ends in bad_command.
bool IsCompileCommand() { return RequestVar(kCommandField) == kCompileCommand; }

std::string GetCompilerPath() { return RequestVarEx(kCompilerPathField, TFilterLevel::AsStored); }

void RunCompileCommand(const TServerSettings& settings, TCompileRecord& record) {
  const std::string path = GetCompilerPath();
  if (path.empty()) {
    ReportRefused(record, "no_compiler_path", "compilepath not specified");
    return;
  }
  RunCompiler(settings, record, path, CollectedArgs);
}

void ReportSettingsProblems(const TStrArray& problems) {
  std::string text = "Settings not valid, no compile runs:\r\n";
  for (const std::string& problem : problems) text += "  " + problem + "\r\n";
  ReportError(text);
}

void ReportNoFile() { PageWriteLine("No compilation file specified."); }

void ReportCommandError() { PageWriteLine("Command error"); }
