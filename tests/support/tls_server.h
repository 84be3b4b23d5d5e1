// HTTPS for the client tests: throw-away certificates made once per test
// program, and a scripted TLS peer on 127.0.0.1 that accepts one
// connection, records the decrypted request and answers with canned bytes.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <thread>

/// The certificates of the tests, in one folder removed at exit. Each
/// server certificate X has X.pem and X.key there.
struct TTestCertificates {
  std::string Dir;
  std::string Ca;  // the trusted CA's certificate file (PEM)
  std::string Pem(const std::string& name) const { return Dir + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return Dir + "/" + name + ".key"; }
};

/// Made on first use: "good" (localhost and 127.0.0.1, from the CA),
/// "wrong_name" (wrong-name.example, from the CA), "name_only" (localhost
/// without its address, from the CA), "self_signed" (localhost) and
/// "unknown_ca" (localhost, from a CA nobody trusts).
const TTestCertificates& Certificates();

struct TTlsServerPlan {
  std::string Certificate = "good";      // a name of Certificates()
  size_t RecordSize = 0;                 // answer in records of this many bytes; 0: one write
  bool KeyUpdate = false;                // under TLS 1.3, new keys after the first record
  bool Renegotiate = false;              // TLS 1.2 only, with a new handshake before the answer
  bool CloseNotify = true;               // false: close the connection without one
  bool HangUp = false;                   // close the connection once the client's hello came
  bool AskForClientCertificate = false;  // and take the connection without one
};

class TTlsLoopbackServer {
 public:
  /// Listens at once; answers `response` after the whole request arrived.
  TTlsLoopbackServer(std::string response, TTlsServerPlan plan);
  ~TTlsLoopbackServer();

  int port() const { return port_; }
  /// The decrypted request; valid after the client has ended.
  std::string request();
  /// Whether a handshake was completed; valid after the client has ended.
  bool handshake_completed();

 private:
  void Serve();
  void Answer(SSL* ssl, int connection);

  std::string response_;
  TTlsServerPlan plan_;
  SSL_CTX* context_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string request_;
  bool handshake_completed_ = false;
  std::thread thread_;
};
