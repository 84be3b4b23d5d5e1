// TLS over a connected TCP socket, behind one file per mechanism: Schannel
// on Windows (tls_win32.cpp), OpenSSL on Linux (tls_openssl.cpp), none in a
// Linux build without OpenSSL (tls_none.cpp, where every handshake fails).
// The client checks the server's certificate itself before any request
// byte is sent: the chain must end in a trusted root (the platform's store,
// plus the certificates of an optional PEM text) and must name the host.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/http/socket.h"

/// The state of one TLS connection; owned through TTlsSessionPtr.
struct TTlsSession;

struct TTlsSessionDeleter {
  void operator()(TTlsSession* session) const;
};

using TTlsSessionPtr = std::unique_ptr<TTlsSession, TTlsSessionDeleter>;

/// Why TlsConnect gave no session.
enum class TTlsFailure { None, Handshake, Certificate };

/// Runs the client handshake over `socket` for `host` (a name or a dotted
/// quad) and checks the certificate, trusting the platform's roots and every
/// certificate in `extra_roots_pem` (PEM text, may be empty). Returns null,
/// with `failure` and a short `reason`, when the handshake fails or the
/// certificate is not trusted for `host`; nothing has been sent past the
/// handshake then.
TTlsSessionPtr TlsConnect(TSocketHandle socket, const std::string& host, std::string_view extra_roots_pem,
                          TTlsFailure& failure, std::string& reason);

/// Encrypts and sends all of `data`. Returns `size`, or -1 on failure.
long TlsSendSome(TTlsSession& session, const char* data, size_t size);

/// Up to `size` decrypted bytes, waiting for a whole record when none is
/// buffered; 0 once the server has sent its close_notify. A connection that
/// ends without one, or a broken record, gives -1.
long TlsRecvSome(TTlsSession& session, char* data, size_t size);

/// True when decrypted or received bytes wait in the session, so that a
/// TlsRecvSome may return without reading the socket.
bool TlsHasBuffered(const TTlsSession& session);

/// Sends close_notify; failures are of no interest at that point.
void TlsShutdown(TTlsSession& session);
