#include "tests/support/tls_server.h"

#include <openssl/err.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "tests/support/loopback_server.h"
#include "tests/support/process.h"

namespace {

const std::string kCertScript = std::string(KILN_SOURCE_DIR) + "/scripts/tls-certs.sh";

void RunCertScript(const std::vector<std::string>& args) {
  TProcessPlan plan;
  plan.Argv = {"/bin/bash", kCertScript};
  plan.Argv.insert(plan.Argv.end(), args.begin(), args.end());
  plan.Env = InheritEnv({"PATH"});
  RunProcess(plan);
}

TTestCertificates MakeCertificates() {
  TTestCertificates made;
  made.Dir = MakeTempDir();
  RunCertScript({"ca", made.Dir, "ca"});
  RunCertScript({"ca", made.Dir, "stranger_ca"});
  RunCertScript({"server", made.Dir, "good", "ca", "localhost", "127.0.0.1"});
  RunCertScript({"server", made.Dir, "wrong_name", "ca", "wrong-name.example"});
  RunCertScript({"server", made.Dir, "name_only", "ca", "localhost"});
  RunCertScript({"self", made.Dir, "self_signed", "localhost"});
  RunCertScript({"server", made.Dir, "unknown_ca", "stranger_ca", "localhost"});
  made.Ca = made.Pem("ca");
  return made;
}

// Removes the certificates' folder when the test program ends.
struct TCertificatesOwner {
  TTestCertificates Made = MakeCertificates();
  ~TCertificatesOwner() { RemoveTree(Made.Dir); }
};

}  // namespace

const TTestCertificates& Certificates() {
  static const TCertificatesOwner owner;
  return owner.Made;
}

TTlsLoopbackServer::TTlsLoopbackServer(std::string response, TTlsServerPlan plan)
    : response_(std::move(response)), plan_(std::move(plan)) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that refuses the server closes early
  context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(context_, Certificates().Pem(plan_.Certificate).c_str());
  SSL_CTX_use_PrivateKey_file(context_, Certificates().Key(plan_.Certificate).c_str(), SSL_FILETYPE_PEM);
  if (plan_.Renegotiate) SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
  if (plan_.AskForClientCertificate) {
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  }
  listen_fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

TTlsLoopbackServer::~TTlsLoopbackServer() {
  // Serve uses the socket and the context, so both must outlive the thread.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  SSL_CTX_free(context_);
}

std::string TTlsLoopbackServer::request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

bool TTlsLoopbackServer::handshake_completed() {
  if (thread_.joinable()) thread_.join();
  return handshake_completed_;
}

void TTlsLoopbackServer::Serve() {
  if (listen_fd_ < 0 || !WaitReadable(listen_fd_)) return;
  const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  timeval limit = {30, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (plan_.HangUp) {
    char hello[4096];
    recv(connection, hello, sizeof hello, 0);
    close(connection);
    return;
  }
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, connection);
  handshake_completed_ = SSL_accept(ssl) == 1;
  if (handshake_completed_) Answer(ssl, connection);
  SSL_free(ssl);
  close(connection);
}

void TTlsLoopbackServer::Answer(SSL* ssl, int connection) {
  char buffer[65536];
  while (request_.size() < ExpectedRequestSize(request_)) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return;
    request_.append(buffer, static_cast<size_t>(got));
  }
  if (plan_.Renegotiate) {
    // The client's part of the new handshake is read by SSL_read, which then
    // waits for data that never comes: a short time-out ends that wait.
    if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) return;
    timeval wait = {1, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SSL_read(ssl, buffer, sizeof buffer);
    ERR_clear_error();
    if (SSL_renegotiate_pending(ssl) == 1) return;
  }
  const size_t record = plan_.RecordSize == 0 ? std::max<size_t>(response_.size(), 1) : plan_.RecordSize;
  for (size_t sent = 0; sent < response_.size(); sent += record) {
    const size_t size = std::min(record, response_.size() - sent);
    if (SSL_write(ssl, response_.data() + sent, static_cast<int>(size)) <= 0) return;
    if (sent == 0 && plan_.KeyUpdate && SSL_version(ssl) == TLS1_3_VERSION) {
      SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
    }
  }
  if (plan_.CloseNotify) SSL_shutdown(ssl);
}
