// kiln's HTTP/1.0 connection: one object per request. It connects, sends
// the request line, the headers, an empty line and (for POST) the body,
// reads the status line and the response headers, and then hands out the
// body line by line until the server closes the connection or a stream
// fails (HttpStreamFailure). Redirects are recorded, never followed; a
// response Content-Length is ignored. A url that begins with "https://" is
// reached through TLS (see tls.h), whose session the connection owns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/http/response_head.h"
#include "client/http/sock_text.h"
#include "client/http/tls.h"

/// Where a url leads: whether through TLS, the host and the port.
struct THTTPTarget {
  bool Secure = false;
  std::string Host;
  uint16_t Port = 80;
};

struct THTTPConnection {
  TSocketHandle Sock = kNoSocket;
  TTlsSessionPtr Tls;  // set for an "https://" url
  std::optional<TSockTextIn> SockIn;
  std::optional<TSockTextOut> SockOut;
  THTTPHeaders RequestHeaders;
  THTTPHeaders ResponseHeaders;
  std::string StatusText;  // the status line less "HTTP/1.0 " or "HTTP/1.1 "
  std::string Location;    // first "LOCATION" response header, any case
  std::string PostData;
  bool HeadTooLong = false;  // the response head passed kHeadLineLimit or kHeadLimit

  THTTPConnection() = default;
  THTTPConnection(const THTTPConnection&) = delete;
  THTTPConnection& operator=(const THTTPConnection&) = delete;
  ~THTTPConnection();  // closes the socket if HttpClose has not
};

using THTTPConnectionPtr = std::unique_ptr<THTTPConnection>;

/// The target of `url`: an optional scheme ("https://" for TLS with port
/// 443 by default, or "http://", either in any ASCII case), then the host,
/// optionally ":" and a port whose text counts by its low 16 bits (0 when it
/// is not a number). Without a scheme the whole url is host and port. An
/// IPv6 address is written in brackets ("[::1]:8080"): the host keeps them,
/// as the "Host" header carries it, and the port follows the "]".
THTTPTarget HttpTarget(std::string_view url);

/// Why no TLS connection was made: the kind, and the text that says so.
/// A CA file that cannot be read counts as a certificate that is not
/// trusted.
struct TTlsRefusal {
  TTlsFailure Failure = TTlsFailure::None;
  std::string Text;
};

/// HttpConnectAs(url, "Brindle HTTP Module", ca_file, tls_refusal, connect_problem).
THTTPConnectionPtr HttpConnect(const std::string& url, const std::string& ca_file = "",
                               TTlsRefusal* tls_refusal = nullptr, std::string* connect_problem = nullptr);

/// Connects to `url` (see HttpTarget), over TLS for "https://", and fills
/// in the five default request headers. Returns null, printing nothing,
/// when the host does not resolve or the connection fails, and then
/// `connect_problem` (if given) receives why in plain words ("host not
/// found", "connection refused", "timed out", ...); when the TLS handshake
/// fails or the certificate is not trusted, `tls_refusal` (if given)
/// receives why. The PEM file `ca_file` (kiln's KILN_CA_FILE; none when
/// empty) adds trusted roots to the platform's; it is read for "https://"
/// only, after the connection is made.
THTTPConnectionPtr HttpConnectAs(const std::string& url, const std::string& agent, const std::string& ca_file,
                                 TTlsRefusal* tls_refusal = nullptr, std::string* connect_problem = nullptr);

/// Stores the POST body and sets "Content-Length" to its byte length.
void HttpSetPostData(THTTPConnection& connection, std::string data);

/// Gives the first request header of that name (ignoring ASCII case) the
/// value, keeping its name, or appends the pair when there is none.
void HttpSetHeader(THTTPConnection& connection, const std::string& name, const std::string& value);

/// Sends the request and reads the response head. True only when bytes 10
/// to 12 of the status text read "200" (so false for "HTTP/1.1 200 OK").
/// A head past its limits is read no further: HeadTooLong is set, the
/// result is false and what was read of the head is dropped. When a send
/// fails, nothing is read and the result is false (see HttpStreamFailure).
bool HttpRequest(THTTPConnection& connection, const std::string& method, const std::string& path);

/// The status code (the first three bytes of the status text as a number,
/// 0 when they are not one); `location` and `message` receive Location and
/// StatusText.
uint16_t HttpResponse(THTTPConnection& connection, std::string& location, std::string& message);

/// The value of the first response header named `name` (ignoring ASCII
/// case), or nothing when none came.
std::optional<std::string> HttpResponseHeader(const THTTPConnection& connection, std::string_view name);

/// True when the response data has ended; waits for data when none is buffered.
bool HttpAtEnd(THTTPConnection& connection);

/// The next body line without its terminator, or the empty string at the end.
std::string HttpReadLine(THTTPConnection& connection);

/// Appends the next bytes of the current body line to `line`, at most
/// kSockTextBufferSize; true when the line is complete, false when more of
/// it follows.
bool HttpReadLinePiece(THTTPConnection& connection, std::string& line);

/// Why the connection's streams stopped (a send or recv failed, or the
/// server stayed silent past the idle limit), or null while they work.
/// Once they stopped the response reads as ended.
const TStreamFailure* HttpStreamFailure(const THTTPConnection& connection);

/// Sends anything still buffered, closes the socket and releases the connection.
void HttpClose(THTTPConnectionPtr connection);
