#include "server/compile/compile_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include "common/wire/compile_form.h"
#include "server/compile/compiler_run.h"
#include "server/compile/process.h"
#include "server/compile/request_checks.h"
#include "server/compile/streamed_answer.h"
#include "server/runtime/cgi_env.h"
#include "server/runtime/request_intake.h"
#include "server/runtime/request_vars.h"
#include "server/runtime/response.h"
#include "server/runtime/runtime_state.h"

namespace {

std::optional<TRefusal> RequestRefusal(const TServerSettings& settings, const TAnswerKind& answer,
                                       TCompileRecord& record) {
  if (!settings.Problems.empty())
    return TRefusal{TOutcome::BadSettings, SettingsProblemsText(settings.Problems)};
  if (GetStateVarInt(kFieldsDroppedState) > 0)
    return TRefusal{TOutcome::TooManyFields, "Too many request fields"};
  if (auto refusal = OriginRefusal()) return refusal;
  if (!RequestVarExists(kFirstParamField))
    return TRefusal{TOutcome::NoFile, "No compilation file specified."};
  return ServeCompileRequest(settings, answer, record);
}

// The page is complete: the header block goes out if nothing did, and
// standard output is put on /dev/null, so that the web server ends the
// response now rather than after the log line. A streamed answer writes
// its last line after the log line.
void FinishPage() {
  SendHeaders();
  if (AnswerStreams()) return;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

}  // namespace

void ServeRequest(const TServerSettings& settings, TCompileRecord& record) {
  const TAnswerKind& answer = ChosenAnswer();
  const std::optional<TRefusal> refusal = RequestRefusal(settings, answer, record);
  if (!refusal) return;
  record.Outcome = refusal->Outcome;
  WriteRefusal(*refusal, answer, settings);
}

void WriteRefusal(const TRefusal& refusal, const TAnswerKind& answer, const TServerSettings& settings) {
  switch (refusal.Outcome) {
    case TOutcome::NotPosted:
      SetHeader("Status", "405 Method Not Allowed");
      SetHeader("Allow", "POST");
      break;
    case TOutcome::FromWebPage:
      SetHeader("Status", "403 Forbidden");
      break;
    case TOutcome::Busy:
    case TOutcome::ProjectBusy:
      return answer.WriteBusy(refusal.Text, std::max(settings.Slots.QueueSeconds, 1));
    case TOutcome::NoFile:
    case TOutcome::BadCommand:
    case TOutcome::NoProcess:
      return AnswerPageLine(refusal.Text);
    case TOutcome::Stalled:
    case TOutcome::ClientGone:
      return;  // nothing more goes out
    default:
      break;
  }
  WriteErrorLines(RefusalText(refusal));
}

std::optional<TRefusal> OriginRefusal() {
  // A web page can make a browser send a GET (an image, a link) to any
  // site, and only a browser sends these headers; kiln posts and sends neither.
  if (CgiEnv.RequestMethod() != "POST")
    return TRefusal{TOutcome::NotPosted, "Compile requests must be posted"};
  if (EnvVarIsSet("HTTP_ORIGIN") || EnvVarIsSet("HTTP_SEC_FETCH_SITE"))
    return TRefusal{TOutcome::FromWebPage, "Requests from web pages are refused"};
  return std::nullopt;
}

std::optional<TRefusal> ServeCompileRequest(const TServerSettings& settings, const TAnswerKind& answer,
                                            TCompileRecord& record) {
  TStrArray args;
  CollectArguments(args);
  record.Arguments = args.size();
  if (!args.empty()) record.Source = RealPath(args[0]);
  if (!IsCompileCommand()) return TRefusal{TOutcome::BadCommand, "Command error"};
  return RunCompileCommand(settings, answer, record, args);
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

std::optional<TRefusal> RunCompileCommand(const TServerSettings& settings, const TAnswerKind& answer,
                                          TCompileRecord& record, const TStrArray& args) {
  const std::string path = GetCompilerPath();
  if (path.empty()) return TRefusal{TOutcome::NoCompilerPath, "compilepath not specified"};
  return RunCompiler(settings, answer, record, path, args);
}

std::string SettingsProblemsText(const TStrArray& problems) {
  std::string text = "Settings not valid, no compile runs:\r\n";
  for (const std::string& problem : problems) text += "  " + problem + "\r\n";
  return text;
}

void LogRequest(const std::string& log_path, TCompileRecord& record,
                std::chrono::steady_clock::time_point start) {
  // lighttpd ends a CGI program with SIGTERM as soon as its page has ended;
  // the line is a moment's work, and no compiler of this request runs any more.
  std::signal(SIGTERM, SIG_IGN);
  FinishPage();
  record.WallMs = MillisecondsSince(start);
  // Once the page is out, as it may wait a moment for the sandbox's last process.
  record.MaxRssKib = ChildrenMaxRssKib();
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  AppendCompileLog(log_path, CompileLogLine(record, now));
}
