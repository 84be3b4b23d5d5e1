#include "client/cli/compile_request.h"

#include <cstdlib>

#include "client/cli/args.h"
#include "client/cli/console.h"
#include "client/cli/exit_status.h"
#include "client/cli/path_map.h"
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
  if (!header) return kExitSuccess;
  const int status = CompileStatusFromHeader(*header);
  return status < 0 ? kExitSuccess : status;
}

// Copies the body line by line, each in pieces: a line of any length
// costs the same small buffer. Without path mappings every byte goes out
// as it came.
void RelayBody(THTTPConnection& connection) {
  TOutputMapper mapper = NewOutputMapper(PathMappings, LocalPathRules());
  std::string piece;
  std::string mapped;
  while (!HttpAtEnd(connection)) {
    for (bool complete = false; !complete;) {
      piece.clear();
      complete = HttpReadLinePiece(connection, piece);
      if (PathMappings.empty()) {
        WriteText(piece);
        continue;
      }
      mapped.clear();
      MapOutputPiece(mapper, piece, mapped);
      if (complete) EndOutputLine(mapper, mapped);
      WriteText(mapped);
    }
    WriteLineEnd();
  }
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
    fields += Field(std::string(kParamFieldPrefix) + IntToText(static_cast<int32_t>(i)), UrlEncode(CompilerArgs[i])) + "&";
  }
  return fields;
}

void ShowProblem(std::string_view text) {
  WriteLine("Problem: ");
  WriteLine(text);
  std::exit(kExitConnectionFailed);
}

void ShowTlsProblem(std::string_view text) {
  WriteLine("kiln: " + std::string(text));
  std::exit(kExitConnectionFailed);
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
                  " login USER password PASSWORD\" to " + (NetrcFile.empty() ? "the file KILN_NETRC names" : NetrcFile));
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
  const std::optional<TNetrcLogin> login = LoginForDomain();
  FlushOutput();  // resolving, connecting and the TLS handshake may take long: show what came before
  std::string tls_problem;
  THTTPConnectionPtr connection = HttpConnect(Domain, &tls_problem);
  if (!connection && !tls_problem.empty()) ShowTlsProblem(tls_problem);
  if (!connection) ShowProblem("CONNECTION FAILED TO DOMAIN: " + Domain);
  HttpSetPostData(*connection, std::move(body));
  HttpSetHeader(*connection, "Content-Type", "application/x-www-form-urlencoded");
  if (login) HttpSetHeader(*connection, "Authorization", BasicAuthorization(*login));
  LoginSent = login.has_value();
  HttpRequest(*connection, "POST", ServerPath);
  if (connection->HeadTooLong) EndWithError("response head too long", kExitHttpStatus);
  // The report is printed whatever HttpRequest answered: its rare "true"
  // says nothing that the status code does not say better.
  std::string location;
  std::string message;
  const uint16_t code = HttpResponse(*connection, location, message);
  ShowResponse(code, location, message);
  ShowTip(code);
  int status = kExitHttpStatus;
  if (code == 200 || code == 0) {
    RelayBody(*connection);
    if (code == 200) status = StatusAfterSuccess(*connection);
  }
  HttpClose(std::move(connection));
  return status;
}
