#include "client/http/http.h"

#include <algorithm>

#include "client/http/address.h"
#include "common/text/text.h"
#include "common/text/text_file.h"

namespace {

// A replaced header keeps its place in the list, so it is still sent once: setting "user-agent"
// changes the default "User-Agent" line and adds no second one.
void SetHeaderIn(THTTPHeaders& headers, const std::string& name, const std::string& value) {
  for (THTTPHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) {
      header.value = value;
      return;
    }
  }
  headers.push_back({name, value});
}

// Reads the status line and the headers; false when the head passes its limits.
bool ReadHead(THTTPConnection& connection) {
  if (!ReadResponseHead(connection.SockIn->Reader, connection.StatusText, connection.ResponseHeaders)) {
    return false;
  }
  // Without such a header Location keeps its empty string, which HttpResponse then passes on.
  if (std::optional<std::string> location = HttpResponseHeader(connection, "LOCATION")) {
    connection.Location = std::move(*location);
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The roots that `ca_file` adds (none when it is empty); false, with the
// problem told in the words of kiln's setting, when it cannot be read.
bool ExtraRoots(const std::string& ca_file, std::string& pem, std::string& problem) {
  if (ca_file.empty() || ReadWholeFile(ca_file, pem)) return true;
  problem = "cannot read the CA file " + ca_file + " (KILN_CA_FILE)";
  return false;
}

// The refusal that `failure` with `reason` makes, in the words kiln shows.
TTlsRefusal Refusal(TTlsFailure failure, const std::string& host, const std::string& reason) {
  return {failure, (failure == TTlsFailure::Certificate ? "certificate not trusted for " + host + ": "
                                                        : "TLS handshake with " + host + " failed: ") +
                       reason};
}

// Runs the TLS handshake on the connected socket and routes the streams
// through it; false, with the refusal told, when it fails.
bool SecureConnection(THTTPConnection& connection, const std::string& host, const std::string& ca_file,
                      TTlsRefusal& refusal) {
  std::string pem;
  std::string problem;
  if (!ExtraRoots(ca_file, pem, problem)) {
    refusal = Refusal(TTlsFailure::Certificate, host, problem);
    return false;
  }
  TTlsFailure failure;
  std::string reason;
  connection.Tls = TlsConnect(connection.Sock, host, pem, failure, reason);
  if (!connection.Tls) {
    refusal = Refusal(failure, host, reason);
    return false;
  }
  SecureStreams(*connection.SockIn, *connection.SockOut, *connection.Tls);
  return true;
}

// Where the port follows in a url without its scheme: the first ":" of a
// host name or dotted quad, the first after the "]" of an IPv6 address in
// brackets (npos when there is none). What follows "]" other than a port
// stays part of the host, which then names no address.
size_t PortColon(std::string_view url) {
  if (!url.starts_with('[')) return url.find(':');
  const size_t close = url.find(']');
  return close == std::string_view::npos ? close : url.find(':', close);
}

}  // namespace

// Covers a connection dropped halfway, such as one that HttpConnectAs gives up after opening its
// socket. HttpClose leaves kNoSocket behind, so a socket is not closed twice.
THTTPConnection::~THTTPConnection() {
  if (Sock != kNoSocket) CloseSocket(Sock);
}

THTTPTarget HttpTarget(std::string_view url) {
  THTTPTarget target;
  if (StartsWithIgnoringCase(url, "https://")) {
    target.Secure = true;
    target.Port = 443;
    url.remove_prefix(8);
  } else if (StartsWithIgnoringCase(url, "http://")) {
    url.remove_prefix(7);
  }
  const size_t colon = PortColon(url);
  target.Host = std::string(url.substr(0, colon));
  if (colon != std::string_view::npos) {
    target.Port = static_cast<uint16_t>(DecimalValue(url.substr(colon + 1)).value_or(0));
  }
  return target;
}

THTTPConnectionPtr HttpConnect(const std::string& url, const std::string& ca_file, TTlsRefusal* tls_refusal,
                               std::string* connect_problem) {
  return HttpConnectAs(url, "Brindle HTTP Module", ca_file, tls_refusal, connect_problem);
}

THTTPConnectionPtr HttpConnectAs(const std::string& url, const std::string& agent, const std::string& ca_file,
                                 TTlsRefusal* tls_refusal, std::string* connect_problem) {
  auto connection = std::make_unique<THTTPConnection>();
  const THTTPTarget target = HttpTarget(url);
  const std::string& host = target.Host;
  const TSocketAddress address = ResolveHost(host, target.Port, connect_problem);
  if (IsUnresolved(address)) return nullptr;
  connection->Sock = OpenTcpSocket(address.Family);
  if (connection->Sock == kNoSocket) {
    if (connect_problem != nullptr) *connect_problem = SocketFailureText(LastConnectFailure());
    return nullptr;
  }
  if (!ConnectStreams(connection->Sock, address, connection->SockIn, connection->SockOut, connect_problem)) {
    return nullptr;
  }
  // Each line leaves in a send (or a TLS record) of its own: waiting to gather
  // them (Nagle's rule against the server's delayed acknowledgement) would
  // stall the request.
  SendWithoutDelay(connection->Sock);
  TTlsRefusal refusal;
  if (target.Secure && !SecureConnection(*connection, host, ca_file, refusal)) {
    if (tls_refusal != nullptr) *tls_refusal = std::move(refusal);
    return nullptr;
  }
  connection->RequestHeaders = {
      {"Accept",
       "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/"
       "png,*/*;q=0.5"},
      {"Accept-Charset", "windows-1252, iso-8859-1;q=0.6, *;q=0.1"},
      {"Host", host},
      {"User-Agent", agent},
      {"Connection", "close"},
  };
  return connection;
}

void HttpSetPostData(THTTPConnection& connection, std::string data) {
  connection.PostData = std::move(data);
  SetHeaderIn(connection.RequestHeaders, "Content-Length",
              IntToText(static_cast<int32_t>(connection.PostData.size())));
}

void HttpSetHeader(THTTPConnection& connection, const std::string& name, const std::string& value) {
  SetHeaderIn(connection.RequestHeaders, name, value);
}

bool HttpRequest(THTTPConnection& connection, const std::string& method, const std::string& path) {
  TSockTextOut& out = *connection.SockOut;
  // The upper-case form is both sent and compared below, so "post" sends its body too.
  const std::string verb = AsciiUpper(method);
  StreamWriteLine(out, verb + " " + path + " HTTP/1.0");
  for (const THTTPHeader& header : connection.RequestHeaders) {
    StreamWriteLine(out, header.name + ": " + header.value);
  }
  StreamWriteLine(out, "");
  if (verb == "POST") StreamWriteLine(out, connection.PostData);
  StreamClose(out);
  // One test after the last write and the close covers all the lines above. Reading a response to
  // a request that never fully left could wait in vain.
  if (out.Failure) return false;
  if (!ReadHead(connection)) {
    connection.HeadTooLong = true;
    // Swapping with an empty temporary releases the memory, where clear() could keep the capacity
    // of a head of up to 300 KiB.
    std::string().swap(connection.StatusText);
    THTTPHeaders().swap(connection.ResponseHeaders);
    return false;
  }
  const std::string_view status = connection.StatusText;
  return status.size() >= 12 && status.substr(9, 3) == "200";
}

uint16_t HttpResponse(THTTPConnection& connection, std::string& location, std::string& message) {
  location = connection.Location;
  message = connection.StatusText;
  // "302 Found" gives 302. A shorter status text is no problem, since substr stops at its end.
  const std::string code = TrimBlanksLeft(std::string_view(connection.StatusText).substr(0, 3));
  return static_cast<uint16_t>(DecimalValue(code).value_or(0));
}

std::optional<std::string> HttpResponseHeader(const THTTPConnection& connection, std::string_view name) {
  for (const THTTPHeader& header : connection.ResponseHeaders) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

bool HttpAtEnd(THTTPConnection& connection) { return StreamAtEnd(*connection.SockIn); }

std::string HttpReadLine(THTTPConnection& connection) {
  if (HttpAtEnd(connection)) return std::string();
  return StreamReadLine(*connection.SockIn);
}

bool HttpReadLinePiece(THTTPConnection& connection, std::string& line) {
  return StreamReadLinePiece(*connection.SockIn, line);
}

// The output stream is asked first because a failed send ends the request before anything is read.
// The pointer leads into the connection and is valid only as long as that lives.
const TStreamFailure* HttpStreamFailure(const THTTPConnection& connection) {
  if (connection.SockOut && connection.SockOut->Failure) return &*connection.SockOut->Failure;
  if (connection.SockIn && connection.SockIn->Failure) return &*connection.SockIn->Failure;
  return nullptr;
}

void HttpClose(THTTPConnectionPtr connection) {
  // The order matters: buffered output must leave while the TLS session still works, and the
  // session's shutdown needs the open socket. The connection must have both streams, as one
  // returned by HttpConnectAs has. It is destroyed on return, and kNoSocket keeps the destructor
  // from closing the handle again.
  StreamClose(*connection->SockOut);
  if (connection->Tls) TlsShutdown(*connection->Tls);
  connection->SockIn.reset();
  connection->SockOut.reset();
  CloseSocket(connection->Sock);
  connection->Sock = kNoSocket;
}
