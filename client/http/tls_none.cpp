// A build without a TLS library: kiln speaks plain HTTP only, and an
// https address fails as a handshake that cannot take place.
#include "client/http/tls.h"

struct TTlsSession {};

void TTlsSessionDeleter::operator()(TTlsSession* session) const { delete session; }

TTlsSessionPtr TlsConnect(TSocketHandle, const std::string&, std::string_view, TTlsFailure& failure,
                          std::string& reason) {
  failure = TTlsFailure::Handshake;
  reason = "this kiln was built without HTTPS";
  return nullptr;
}

// No session is ever made, so nothing below is reached.
long TlsSendSome(TTlsSession&, const char*, size_t) { return -1; }

long TlsRecvSome(TTlsSession&, char*, size_t) { return -1; }

bool TlsHasBuffered(const TTlsSession&) { return false; }

void TlsShutdown(TTlsSession&) {}
