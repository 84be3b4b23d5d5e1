#include "client/cli/compile_request.h"

#include <cstdio>
#include <cstdlib>

#include "client/cli/args.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/path_map.h"
#include "client/cli/random_bytes.h"
#include "client/http/address.h"
#include "client/http/http.h"
#include "common/text/text.h"
#include "common/text/text_file.h"
#include "common/wire/compile_form.h"

std::string NetrcFile;
bool LoginSent = false;

namespace {

// One "name=value" pair of the form; `value` is already encoded.
std::string Field(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// kiln's exit status once a 200 came: the compiler's own when the server
// told it, else success.
int StatusAfterSuccess(const THTTPConnection& connection) {
  const std::optional<std::string> header = HttpResponseHeader(connection, kCompileStatusHeader);
  if (!header) return ExitCode(TKilnExitStatus::Success);
  const int status = CompileStatusFromHeader(*header);
  return status < 0 ? ExitCode(TKilnExitStatus::Success) : status;
}

// kiln's exit status for a body that ended without the last line of a
// streamed answer: as for a connection that broke while reading.
constexpr int kExitAnswerCut = 100;
// The most bytes of a line of the stream's own that kiln looks at.
constexpr size_t kOwnLineLimit = 1024;

// What the lines of a streamed answer's own have told so far.
struct TStreamState {
  std::string Prefix;  // the token and a blank: "" for a classic answer
  int ShownWait = -1;
  std::optional<int> Status;  // from the last line, once it came
};

// The start of a body, read ahead up to kFileTestSize bytes or its end:
// the bytes of its pieces, a "\n" for each line end (no line holds one).
struct TBodyStart {
  std::string Bytes;
  bool LineOpen = false;  // the last line goes on in what is still to be read
};

TBodyStart ReadBodyStart(THTTPConnection& connection) {
  TBodyStart start;
  while (start.Bytes.size() < kFileTestSize && (start.LineOpen || !HttpAtEnd(connection))) {
    start.LineOpen = !HttpReadLinePiece(connection, start.Bytes);
    if (!start.LineOpen) start.Bytes += '\n';
  }
  return start;
}

// Hands one piece of a body line on, through the path mappings when there
// are some: without them every byte goes out as it came.
void RelayPiece(TOutputMapper& mapper, std::string_view piece, bool complete, std::string& mapped) {
  if (PathMappings.empty()) {
    WriteText(piece);
    return;
  }
  mapped.clear();
  MapOutputPiece(mapper, piece, mapped);
  if (complete) EndOutputLine(mapper, mapped);
  WriteText(mapped);
}

// Copies the rest of a body line whose first bytes are `start`, in pieces:
// a line of any length costs the same small buffer.
void RelayLine(THTTPConnection& connection, TOutputMapper& mapper, std::string& start, bool complete) {
  std::string mapped;
  if (complete || !start.empty()) RelayPiece(mapper, start, complete, mapped);
  while (!complete) {
    start.clear();
    complete = HttpReadLinePiece(connection, start);
    RelayPiece(mapper, start, complete, mapped);
  }
  WriteLineEnd();
}

// Acts on a line of the stream's own (less the prefix); true for the last.
bool TakeOwnLine(std::string_view line, TStreamState& stream) {
  const size_t blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  if (word == kStreamEndWord) {
    const int status = CompileStatusFromHeader(rest.substr(0, rest.find(' ')));
    stream.Status = status < 0 ? ExitCode(TKilnExitStatus::Success) : status;
    return true;
  }
  if (word == kStreamWaitWord) {
    const int ahead = static_cast<int>(DecimalValue(TrimBlanks(rest)).value_or(0) & 0x7FFFFFFF);
    if (ahead != stream.ShownWait) {
      FlushOutput();  // the compiler's lines so far come first
      std::fprintf(stderr, "Waiting for a compile slot: %d ahead\n", ahead);
      stream.ShownWait = ahead;
    }
  }
  return false;  // a keep-alive, or a word of a later kilnserv
}

// Relays what ReadBodyStart read ahead: its whole lines, then the line it
// left open, to that line's end.
void RelayBodyStart(THTTPConnection& connection, TOutputMapper& mapper, const TBodyStart& body_start) {
  const std::string_view held = body_start.Bytes;
  std::string line;
  size_t from = 0;
  for (size_t end; (end = held.find('\n', from)) != std::string_view::npos; from = end + 1) {
    line.assign(held.substr(from, end - from));
    RelayLine(connection, mapper, line, true);
  }
  if (!body_start.LineOpen) return;
  line.assign(held.substr(from));
  RelayLine(connection, mapper, line, false);
}

// Copies the body line by line, after what `body_start` read ahead of it,
// leaving out the lines of a streamed answer's own, up to its last line.
void RelayBody(THTTPConnection& connection, TStreamState& stream, const TBodyStart& body_start) {
  TOutputMapper mapper = NewOutputMapper(PathMappings, LocalPathRules());
  RelayBodyStart(connection, mapper, body_start);
  std::string start;
  while (!HttpAtEnd(connection)) {
    start.clear();
    bool complete = false;
    while (!complete && start.size() < stream.Prefix.size()) complete = HttpReadLinePiece(connection, start);
    if (stream.Prefix.empty() || !start.starts_with(stream.Prefix)) {
      RelayLine(connection, mapper, start, complete);
      continue;
    }
    std::string rest;
    while (!complete) {
      rest.clear();
      complete = HttpReadLinePiece(connection, rest);
      if (start.size() < kOwnLineLimit) start += rest;
    }
    if (TakeOwnLine(std::string_view(start).substr(stream.Prefix.size()), stream)) return;
  }
}

// A fresh token of 128 random bits as lower-case hexadecimal digits, or ""
// (a classic request) when KILN_STREAM is "off" or the system has no
// random bytes to give.
std::string NewStreamToken() {
  const char* setting = std::getenv("KILN_STREAM");
  if (setting != nullptr && std::string_view(setting) == "off") return "";
  unsigned char bytes[kStreamTokenMinDigits / 2];
  if (!RandomBytes(bytes, sizeof bytes)) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

// The idle read limit that KILN_TIMEOUT sets in seconds (at most a million),
// or 0 for none when it is unset or not a number.
int IdleLimitSetting() {
  const char* setting = std::getenv("KILN_TIMEOUT");
  if (setting == nullptr) return 0;
  return static_cast<int>(std::min<uint32_t>(DecimalValue(TrimBlanks(setting)).value_or(0), 1000000));
}

// A streamed answer writes a line at least once a second: this long a
// silence means that the connection is gone.
constexpr int kStreamIdleSeconds = 60;

// For a 503: "Retry after N seconds" when the server named a number of seconds.
void ShowRetryAfter(const THTTPConnection& connection) {
  const std::optional<std::string> header = HttpResponseHeader(connection, "Retry-After");
  const std::optional<uint32_t> seconds = header ? DecimalValue(TrimBlanks(*header)) : std::nullopt;
  if (seconds) WriteLine("Retry after " + std::to_string(*seconds) + " seconds");
}

// True when the server answers the request for a streamed answer with one.
bool AnswerStreams(const THTTPConnection& connection, uint16_t code, const std::string& token) {
  return !token.empty() && code == 200 && HttpResponseHeader(connection, kStreamHeader) == kStreamVersion;
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (IsUnreserved(c)) {
      encoded += byte;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string BuildParamFields() {
  std::string fields;
  for (size_t i = 0; i < CompilerArgs.size(); ++i) {
    fields += Field(std::string(kParamFieldPrefix) + IntToText(static_cast<int32_t>(i)),
                    UrlEncode(CompilerArgs[i])) +
              "&";
  }
  return fields;
}

void ShowProblem(std::string_view text, std::string_view reason) {
  WriteLine("Problem: ");
  WriteLine(text);
  if (!reason.empty()) WriteLine("  " + std::string(reason));
  std::exit(ExitCode(TKilnExitStatus::ConnectionFailed));
}

bool IsFileNotPage(std::string_view body) {
  return body.substr(0, kFileTestSize).find('\0') != std::string_view::npos;
}

void ShowFileTip() {
  WriteLine("The server sent a file, not a compile page: is CGI enabled for " + ServerPath + "?");
}

void ShowTlsProblem(std::string_view text) {
  WriteLine("kiln: " + std::string(text));
  std::exit(ExitCode(TKilnExitStatus::ConnectionFailed));
}

bool IsLoopbackHost(std::string_view host) {
  return EqualsIgnoringAsciiCase(host, "localhost") || (IsDottedQuad(host) && host.starts_with("127."));
}

std::optional<TNetrcLogin> LoginForDomain() {
  NetrcFile = NetrcPath();
  std::string text;
  if (NetrcFile.empty() || !ReadWholeFile(NetrcFile, text)) return std::nullopt;
  const THTTPTarget target = HttpTarget(Domain);
  std::optional<TNetrcLogin> login = NetrcLogin(text, target.Host);
  if (login && !target.Secure && !IsLoopbackHost(target.Host)) {
    ShowUsage("A login for " + target.Host + " is in " + NetrcFile +
              ", but the domain is plain HTTP and would send the password in the clear: use https://" +
              target.Host + " (or a loopback address).");
  }
  return login;
}

void ShowResponse(uint16_t code, std::string_view location, std::string_view message) {
  WriteLine("Response code: " + std::to_string(code));
  if (!location.empty()) WriteLine("Redirect url: " + std::string(location));
  WriteLine("Response message: " + std::string(message));
}

void ShowTip(uint16_t code) {
  switch (code) {
    case 301:
    case 302:
      WriteLine("Tip: 301/302 means a redirect occured");
      break;
    case 401:
      if (LoginSent) {
        WriteLine("Tip: 401 means the server refused the login for " + HttpTarget(Domain).Host + " from " +
                  NetrcFile);
      } else {
        WriteLine("Tip: 401 means the server wants a login: add \"machine " + HttpTarget(Domain).Host +
                  " login USER password PASSWORD\" to " +
                  (NetrcFile.empty() ? "the file KILN_NETRC names" : NetrcFile));
      }
      break;
    case 404:
      WriteLine("Tip: 404 means kilnserv program not found. Check the path: " + ServerPath);
      break;
    case 500:
      WriteLine(
          "Tip: 500 error means check executable cgi permissions on server, or kilnserv is not "
          "working on your server");
      break;
    default:
      break;
  }
}

int CompileStatusFromHeader(std::string_view value) {
  const std::optional<uint32_t> status = DecimalValue(TrimBlanks(value));
  return status && *status <= 255 ? static_cast<int>(*status) : -1;
}

int RunCompileRequest() {
  std::string body = BuildParamFields();
  body += Field(kCompilerPathField, kClientCompiler) + "&" + Field(kCommandField, kCompileCommand);
  const std::string token = NewStreamToken();
  if (!token.empty()) body.append("&").append(kStreamTokenField).append("=").append(token);
  const std::optional<TNetrcLogin> login = LoginForDomain();
  FlushOutput();  // resolving, connecting and the TLS handshake may take long: show what came before
  std::string tls_problem;
  std::string connect_problem;
  THTTPConnectionPtr connection = HttpConnect(Domain, &tls_problem, &connect_problem);
  if (!connection && !tls_problem.empty()) ShowTlsProblem(tls_problem);
  if (!connection) ShowProblem("CONNECTION FAILED TO DOMAIN: " + Domain, connect_problem);
  const std::string host = HttpTarget(Domain).Host;
  int idle_seconds = IdleLimitSetting();
  SetIdleLimit(*connection->SockIn, idle_seconds, host);
  HttpSetPostData(*connection, std::move(body));
  HttpSetHeader(*connection, "Content-Type", "application/x-www-form-urlencoded");
  if (login) HttpSetHeader(*connection, "Authorization", BasicAuthorization(*login));
  LoginSent = login.has_value();
  HttpRequest(*connection, "POST", ServerPath);
  if (connection->HeadTooLong) EndWithError("response head too long", ExitCode(TKilnExitStatus::HttpStatus));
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
    stream.Prefix = token + " ";
    if (idle_seconds == 0) SetIdleLimit(*connection->SockIn, kStreamIdleSeconds, host);
  }
  // Only a classic page without the compiler's status can be something
  // else than kilnserv's: it is read ahead far enough to tell.
  const bool told_status = HttpResponseHeader(*connection, kCompileStatusHeader).has_value();
  const bool may_be_file = code == 200 && !told_status && stream.Prefix.empty();
  const TBodyStart start = may_be_file ? ReadBodyStart(*connection) : TBodyStart{};
  if (IsFileNotPage(start.Bytes)) {
    ShowFileTip();
  } else if (code == 200 || code == 0) {
    RelayBody(*connection, stream, start);
    if (code == 200) status = StatusAfterSuccess(*connection);
  }
  if (code == 503) {
    // A busy server says so in its page, and when to come back.
    RelayBody(*connection, stream, TBodyStart{});
    ShowRetryAfter(*connection);
  }
  if (!stream.Prefix.empty()) {
    if (!stream.Status)
      EndWithError("the answer from " + host + " broke off before the compile ended", kExitAnswerCut);
    status = *stream.Status;
  }
  HttpClose(std::move(connection));
  return status;
}
