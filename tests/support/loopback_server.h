// A scripted HTTP peer on 127.0.0.1 for the client tests: it accepts one
// connection on a port of its own choosing, records the request bytes and
// answers with canned bytes, then closes or resets the connection.
#pragma once

#include <string>
#include <thread>

/// How the peer ends the connection.
enum class PeerEnd {
  kClose,             // closes it after the answer
  kResetAfterAnswer,  // resets it after the answer: the client's next read fails
  kResetAfterHead,    // resets it as soon as the request head is in, answering nothing and
                      // reading no more: the client's writing of a large body fails
};

class LoopbackServer {
 public:
  /// Listens at once; the answer is sent after the request has arrived
  /// (its head and as many body bytes as its Content-Length plus CR LF).
  explicit LoopbackServer(std::string response, PeerEnd end = PeerEnd::kClose);
  ~LoopbackServer();

  int port() const { return port_; }
  /// The request as received; valid after the client has ended.
  std::string request();

 private:
  void Serve();

  std::string response_;
  PeerEnd end_;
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

/// True when `fd` becomes readable within 30 seconds.
bool WaitReadable(int fd);

/// The size a request has once complete, judged from what has arrived: its
/// head, the body of Content-Length bytes and the CR LF after it; npos while
/// the head is incomplete.
size_t ExpectedRequestSize(const std::string& request);
