#include "client/cli/compile_request.h"

#include <algorithm>
#include <cstdlib>

#include "client/cli/args.h"
#include "client/cli/body_relay.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/login_policy.h"
#include "client/cli/path_map.h"
#include "client/cli/report.h"
#include "client/cli/request_form.h"
#include "client/http/http.h"
#include "common/text/text.h"
#include "common/wire/compile_form.h"
#include "common/wire/stream_line.h"

namespace {

TRequestOutcome Stopped(TKilnStop stop) { return {0, std::move(stop)}; }

// A send or receive failed, or the server stayed silent too long: nothing
// more is shown of the answer.
TRequestOutcome StreamStopped(const THTTPConnection& connection) {
  const TStreamFailure& failure = *HttpStreamFailure(connection);
  return Stopped({TStopKind::StreamFailed, failure.Text, "", failure.Number});
}

// The idle read limit that KILN_TIMEOUT sets in seconds (at most a million),
// or 0 for none when it is unset or not a number.
int IdleLimitSetting() {
  const char* setting = std::getenv("KILN_TIMEOUT");
  if (setting == nullptr) return 0;
  return static_cast<int>(std::min<uint32_t>(DecimalValue(TrimBlanks(setting)).value_or(0), 1000000));
}

}  // namespace

TRequestOutcome RunCompileRequest() {
  const std::string token = NewStreamToken();
  std::string body = CompileFormBody(token);
  TLoginChoice login = LoginForDomain();
  if (!login.Refusal.empty()) return Stopped({TStopKind::UsageProblem, std::move(login.Refusal)});
  FlushOutput();  // resolving, connecting and the TLS handshake may take long: show what came before
  TTlsRefusal tls_refusal;
  std::string connect_problem;
  THTTPConnectionPtr connection = HttpConnect(Domain, &tls_refusal, &connect_problem);
  if (!connection && tls_refusal.Failure != TTlsFailure::None) {
    const bool untrusted = tls_refusal.Failure == TTlsFailure::Certificate;
    return Stopped({untrusted ? TStopKind::Untrusted : TStopKind::TlsRefused, std::move(tls_refusal.Text)});
  }
  if (!connection) {
    return Stopped({TStopKind::ConnectionFailed, "CONNECTION FAILED TO DOMAIN: " + Domain, connect_problem});
  }
  const std::string host = HttpTarget(Domain).Host;
  int idle_seconds = IdleLimitSetting();
  SetIdleLimit(*connection->SockIn, idle_seconds, host);
  HttpSetPostData(*connection, std::move(body));
  HttpSetHeader(*connection, "Content-Type", "application/x-www-form-urlencoded");
  if (login.Login) HttpSetHeader(*connection, "Authorization", BasicAuthorization(*login.Login));
  LoginSent = login.Login.has_value();
  HttpRequest(*connection, "POST", ServerPath);
  if (HttpStreamFailure(*connection) != nullptr) return StreamStopped(*connection);
  if (connection->HeadTooLong) return Stopped({TStopKind::HeadTooLong});
  // The report is printed whatever HttpRequest answered: its rare "true"
  // says nothing that the status code does not say better.
  std::string location;
  std::string message;
  const uint16_t code = HttpResponse(*connection, location, message);
  ShowResponse(code, location, message);
  ShowTip(code);
  int status = ExitCode(TKilnExitStatus::HttpStatus);
  TStreamState stream;
  if (AnswerStreams(*connection, code, token)) {
    stream.Token = token;
    // The compiler's output comes as it was written: Ctrl-Z ends nothing there.
    StreamCarryAnyByte(*connection->SockIn);
    if (idle_seconds == 0) SetIdleLimit(*connection->SockIn, kStreamIdleSeconds, host);
  }
  // Only a classic page without the compiler's status can be something
  // else than kilnserv's: it is read ahead far enough to tell.
  const bool told_status = HttpResponseHeader(*connection, kCompileStatusHeader).has_value();
  const bool may_be_file = code == 200 && !told_status && stream.Token.empty();
  const TBodyStart start = may_be_file ? ReadBodyStart(*connection) : TBodyStart{};
  if (HttpStreamFailure(*connection) != nullptr) return StreamStopped(*connection);
  if (IsFileNotPage(start.Bytes)) {
    ShowFileTip();
  } else if (code == 200 || code == 0) {
    if (!RelayBody(*connection, stream, start)) return StreamStopped(*connection);
    if (code == 200) status = StatusAfterSuccess(*connection);
    if (stream.SourceNotFound && !CompilerArgs.empty() && LooksLikeWindowsPath(CompilerArgs[0])) {
      ShowWindowsPathTip();
    }
  }
  if (code == 503) {
    // A busy server says so in its page, and when to come back.
    if (!RelayBody(*connection, stream, TBodyStart{})) return StreamStopped(*connection);
    ShowRetryAfter(*connection);
  }
  if (!stream.Token.empty()) {
    if (!stream.Status) {
      return Stopped(
          {TStopKind::AnswerCut, "the answer from " + host + " broke off before the compile ended"});
    }
    status = *stream.Status;
    // A server busy past its queue time: as for a classic 503.
    if (stream.RetrySeconds) {
      ShowRetryAfter(*stream.RetrySeconds);
      status = ExitCode(TKilnExitStatus::HttpStatus);
    }
  }
  HttpClose(std::move(connection));
  return {status, std::nullopt};
}
