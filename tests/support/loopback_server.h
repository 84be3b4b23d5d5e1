// A scripted HTTP peer on 127.0.0.1 for the client tests: it accepts one
// connection on a port of its own choosing, records the request bytes and
// answers with canned bytes, then closes the connection.
#pragma once

#include <string>
#include <thread>

class LoopbackServer {
 public:
  /// Listens at once; the answer is sent after the request has arrived
  /// (its head and as many body bytes as its Content-Length plus CR LF).
  explicit LoopbackServer(std::string response);
  ~LoopbackServer();

  int port() const { return port_; }
  /// The request as received; valid after the client has ended.
  std::string request();

 private:
  void Serve();

  std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

/// A socket listening on 127.0.0.1 at a port of the system's choosing, which is stored in
/// `port`; -1 when none could be had.
int ListenOnLoopback(int& port);
/// A port on 127.0.0.1 on which nothing listens (bound, then released).
int UnusedPort();
