// A build without a TLS library: kiln speaks plain HTTP only, and an
// https address fails as a handshake that cannot take place.
#include "client/http/tls.h"

struct TlsSession {};

void TlsSessionDeleter::operator()(TlsSession* session) const { delete session; }

TlsSessionPtr TlsConnect(SocketHandle, const std::string&, std::string_view, TlsFailure& failure,
                         std::string& reason) {
  failure = TlsFailure::kHandshake;
  reason = "this kiln was built without HTTPS";
  return nullptr;
}

// No session is ever made, so nothing below is reached.
long TlsSendSome(TlsSession&, const char*, size_t) { return -1; }

long TlsRecvSome(TlsSession&, char*, size_t) { return -1; }

bool TlsHasBuffered(const TlsSession&) { return false; }

void TlsShutdown(TlsSession&) {}
