#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "client/http/address.h"
#include "client/http/tls.h"

struct TTlsSession {
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;
};

void TTlsSessionDeleter::operator()(TTlsSession* session) const {
  SSL_free(session->Ssl);
  SSL_CTX_free(session->Context);
  delete session;
}

namespace {

// Adds every certificate of `pem` to the store; false when it holds none
// or one cannot be read.
bool AddRoots(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int added = 0;
  bool readable = true;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    readable = readable && X509_STORE_add_cert(store, certificate) == 1;
    X509_free(certificate);
    ++added;
  }
  BIO_free(bio);
  ERR_clear_error();  // the read that found no further certificate leaves an error behind
  return readable && added > 0;
}

// The same words as the Windows build for the usual refusals.
std::string CertificateReason(long result) {
  switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "untrusted root certificate";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return "issued by an unknown certificate authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the certificate is for another host name";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired certificate";
    default:
      return X509_verify_cert_error_string(result);
  }
}

std::string LastTlsError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return "the connection ended during the handshake";
  }
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "TLS error " + std::to_string(code);
}

// Names the host for the check and, when it is a name, for the server's
// choice of certificate (SNI).
bool SetExpectedHost(SSL* ssl, const std::string& host) {
  if (IsDottedQuad(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace

TTlsSessionPtr TlsConnect(TSocketHandle socket, const std::string& host, std::string_view extra_roots_pem,
                          TTlsFailure& failure, std::string& reason) {
  TTlsSessionPtr session(new TTlsSession);
  failure = TTlsFailure::Handshake;
  session->Context = SSL_CTX_new(TLS_client_method());
  if (session->Context == nullptr) {
    reason = LastTlsError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(session->Context, TLS1_2_VERSION);
  SSL_CTX_set_verify(session->Context, SSL_VERIFY_PEER, nullptr);
  // The system's roots by their hashed names in /etc/ssl/certs (or where
  // SSL_CERT_DIR says), read only as a chain needs them: loading the whole
  // bundle would cost more than the handshake.
  const char* roots_dir = std::getenv(X509_get_default_cert_dir_env());
  X509_STORE_load_path(SSL_CTX_get_cert_store(session->Context),
                       roots_dir != nullptr && *roots_dir != '\0' ? roots_dir : X509_get_default_cert_dir());
  if (!extra_roots_pem.empty() && !AddRoots(SSL_CTX_get_cert_store(session->Context), extra_roots_pem)) {
    failure = TTlsFailure::Certificate;
    reason = "the CA file holds no readable certificate";
    return nullptr;
  }
  session->Ssl = SSL_new(session->Context);
  if (session->Ssl == nullptr || SSL_set_fd(session->Ssl, static_cast<int>(socket)) != 1 ||
      !SetExpectedHost(session->Ssl, host)) {
    reason = LastTlsError();
    return nullptr;
  }
  // The certificate is checked inside the handshake, so a refused server
  // never gets past it.
  if (SSL_connect(session->Ssl) != 1) {
    const long result = SSL_get_verify_result(session->Ssl);
    if (result != X509_V_OK) {
      failure = TTlsFailure::Certificate;
      reason = CertificateReason(result);
    } else {
      reason = LastTlsError();
    }
    return nullptr;
  }
  failure = TTlsFailure::None;
  return session;
}

long TlsSendSome(TTlsSession& session, const char* data, size_t size) {
  if (size == 0) return 0;
  size_t written = 0;
  if (SSL_write_ex(session.Ssl, data, size, &written) != 1) {
    if (SSL_get_error(session.Ssl, 0) != SSL_ERROR_SYSCALL) errno = EPROTO;
    ERR_clear_error();
    return -1;
  }
  return static_cast<long>(written);
}

long TlsRecvSome(TTlsSession& session, char* data, size_t size) {
  size_t got = 0;
  // Session tickets and renegotiation are taken care of inside SSL_read_ex.
  if (SSL_read_ex(session.Ssl, data, size, &got) == 1) return static_cast<long>(got);
  const int error = SSL_get_error(session.Ssl, 0);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  // A connection closed without close_notify may have been cut short.
  if (error != SSL_ERROR_SYSCALL || errno == 0) errno = EPROTO;
  return -1;
}

bool TlsHasBuffered(const TTlsSession& session) { return SSL_has_pending(session.Ssl) == 1; }

void TlsShutdown(TTlsSession& session) {
  SSL_shutdown(session.Ssl);
  ERR_clear_error();
}
