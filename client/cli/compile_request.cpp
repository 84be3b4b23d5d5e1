#include "client/cli/compile_request.h"

#include "client/cli/body_relay.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/login_policy.h"
#include "client/cli/path_map.h"
#include "client/cli/report.h"
#include "client/cli/request_form.h"
#include "client/http/http.h"
#include "common/wire/compile_form.h"
#include "common/wire/stream_line.h"

namespace {

TRequestOutcome Stopped(TKilnStop stop) { return {0, std::move(stop)}; }

// A send or receive failed, or the server stayed silent too long: nothing
// more is shown of the answer.
TKilnStop StreamStop(const THTTPConnection& connection) {
  const TStreamFailure& failure = *HttpStreamFailure(connection);
  return {TStopKind::StreamFailed, failure.Text, "", failure.Number};
}

TRequestOutcome StreamStopped(const THTTPConnection& connection) { return Stopped(StreamStop(connection)); }

// Connects to the domain, through TLS for "https://"; why not when it
// cannot be made or TLS refuses it.
std::optional<TKilnStop> Connect(const std::string& domain, const TClientSettings& settings,
                                 THTTPConnectionPtr& connection) {
  FlushOutput();  // resolving, connecting and the TLS handshake may take long: show what came before
  TTlsRefusal tls_refusal;
  std::string connect_problem;
  connection = HttpConnect(domain, settings.CaFile, &tls_refusal, &connect_problem);
  if (connection) return std::nullopt;
  if (tls_refusal.Failure != TTlsFailure::None) {
    const bool untrusted = tls_refusal.Failure == TTlsFailure::Certificate;
    return TKilnStop{untrusted ? TStopKind::Untrusted : TStopKind::TlsRefused, std::move(tls_refusal.Text)};
  }
  return TKilnStop{TStopKind::ConnectionFailed, "CONNECTION FAILED TO DOMAIN: " + domain, connect_problem};
}

// Posts the form, with the login when there is one, and reads the response
// head; why kiln stops when a send failed or the head passed its limits.
std::optional<TKilnStop> SendForm(THTTPConnection& connection, const std::string& server_path,
                                  std::string body, const std::optional<TNetrcLogin>& login) {
  HttpSetPostData(connection, std::move(body));
  HttpSetHeader(connection, "Content-Type", "application/x-www-form-urlencoded");
  if (login) HttpSetHeader(connection, "Authorization", BasicAuthorization(*login));
  // What HttpRequest answers is left aside: its rare "true" says nothing
  // that the status code, which the caller reports, does not say better.
  HttpRequest(connection, "POST", server_path);
  if (HttpStreamFailure(connection) != nullptr) return StreamStop(connection);
  if (connection.HeadTooLong) return TKilnStop{TStopKind::HeadTooLong};
  return std::nullopt;
}

// Relays the body of a 200 (or of an answer without a status code) and of
// a 503, with the tips that go with it; the status kiln ends with so far,
// or why kiln stops.
TRequestOutcome RelayAnswer(THTTPConnection& connection, uint16_t code, TStreamState& stream,
                            const TKilnCommand& command, const TTipFacts& facts) {
  int status = ExitCode(TKilnExitStatus::HttpStatus);
  // Only a classic page without the compiler's status can be something
  // else than kilnserv's: it is read ahead far enough to tell.
  const bool told_status = HttpResponseHeader(connection, kCompileStatusHeader).has_value();
  const bool may_be_file = code == 200 && !told_status && stream.Token.empty();
  const TBodyStart start = may_be_file ? ReadBodyStart(connection) : TBodyStart{};
  if (HttpStreamFailure(connection) != nullptr) return StreamStopped(connection);
  if (IsFileNotPage(start.Bytes)) {
    ShowFileTip(facts);
  } else if (code == 200 || code == 0) {
    if (!RelayBody(connection, stream, start, command.PathMappings)) return StreamStopped(connection);
    if (code == 200) status = StatusAfterSuccess(connection);
    const TStrArray& args = command.CompilerArgs;
    if (stream.SourceNotFound && !args.empty() && LooksLikeWindowsPath(args[0])) ShowWindowsPathTip(facts);
  }
  if (code == 503) {
    // A busy server says so in its page, and when to come back.
    if (!RelayBody(connection, stream, TBodyStart{}, command.PathMappings)) return StreamStopped(connection);
    ShowRetryAfter(connection);
  }
  return {status, std::nullopt};
}

// A streamed answer's end: the status its last line told, or why kiln
// stops when that line never came.
TRequestOutcome EndOfStream(const TStreamState& stream, const std::string& host) {
  if (!stream.Status) {
    return Stopped({TStopKind::AnswerCut, "the answer from " + host + " broke off before the compile ended"});
  }
  // A server busy past its queue time: as for a classic 503.
  if (stream.RetrySeconds) {
    ShowRetryAfter(*stream.RetrySeconds);
    return {ExitCode(TKilnExitStatus::HttpStatus), std::nullopt};
  }
  return {*stream.Status, std::nullopt};
}

}  // namespace

TRequestOutcome RunCompileRequest(const TKilnCommand& command, const TClientSettings& settings) {
  const std::string token = settings.Stream ? NewStreamToken() : "";
  std::string body = CompileFormBody(command.CompilerArgs, command.CompilerProgram, token);
  const THTTPTarget target = HttpTarget(command.Domain);
  TLoginChoice login = LoginForTarget(target, settings.NetrcFile);
  if (!login.Refusal.empty()) return Stopped({TStopKind::UsageProblem, std::move(login.Refusal)});
  THTTPConnectionPtr connection;
  if (std::optional<TKilnStop> stop = Connect(command.Domain, settings, connection)) return Stopped(*stop);
  SetIdleLimit(*connection->SockIn, settings.IdleSeconds, target.Host);
  if (std::optional<TKilnStop> stop =
          SendForm(*connection, command.ServerPath, std::move(body), login.Login)) {
    return Stopped(*stop);
  }
  std::string location;
  std::string message;
  const uint16_t code = HttpResponse(*connection, location, message);
  ShowResponse(code, location, message);
  const TTipFacts facts{target.Host, command.ServerPath, command.ConfigFileUsed, settings.NetrcFile,
                        login.Login.has_value()};
  ShowTip(code, facts);
  TStreamState stream;
  if (AnswerStreams(*connection, code, token)) {
    stream.Token = token;
    // The compiler's output comes as it was written: Ctrl-Z ends nothing there.
    StreamCarryAnyByte(*connection->SockIn);
    if (settings.IdleSeconds == 0) SetIdleLimit(*connection->SockIn, kStreamIdleSeconds, target.Host);
  }
  TRequestOutcome outcome = RelayAnswer(*connection, code, stream, command, facts);
  if (!outcome.Stop && !stream.Token.empty()) outcome = EndOfStream(stream, target.Host);
  if (!outcome.Stop) HttpClose(std::move(connection));
  return outcome;
}
