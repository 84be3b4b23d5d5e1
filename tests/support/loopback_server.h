// A scripted HTTP peer on 127.0.0.1 (or another loopback address) for the
// client tests: it accepts one connection on a port of its own choosing,
// records the request bytes and answers with canned bytes, then closes or
// resets the connection.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// How the peer ends the connection.
enum class TPeerEnd {
  Close,             // closes it after the answer
  ResetAfterAnswer,  // resets it after the answer: the client's next read fails
  ResetAfterHead,    // resets it as soon as the request head is in, answering nothing and
                     // reading no more: the client's writing of a large body fails
};

/// Stands in a scripted answer for the stream token of the request (the
/// value of its "stream" field; "" when it has none).
inline const std::string kTokenPlaceholder = "@TOKEN@";

/// The stream token in the request bytes `request`, or "".
std::string StreamTokenOf(const std::string& request);

/// One stretch of a scripted answer: `text`, `repeat` times in a row. A
/// part that waits goes out only after the test has called Release, or
/// once a wait of 20 s has run out.
struct TResponsePart {
  std::string Text;
  size_t Repeat = 1;
  bool WaitForRelease = false;
};

class TLoopbackServer {
 public:
  /// Listens at once; the answer is sent after the request has arrived
  /// (its head and as many body bytes as its Content-Length plus CR LF).
  explicit TLoopbackServer(std::string response, TPeerEnd end = TPeerEnd::Close);
  /// The same with an answer in parts, listening on `address` (a loopback
  /// address) at a port of its own choosing.
  explicit TLoopbackServer(std::vector<TResponsePart> parts, const std::string& address = "127.0.0.1",
                           TPeerEnd end = TPeerEnd::Close);
  /// Stops waiting for the client, then ends.
  ~TLoopbackServer();

  int port() const { return port_; }
  /// The request as received; valid after the client has ended.
  std::string request();
  /// Lets the next part that waits go out.
  void Release();
  /// Stops waiting for the client and ends the conversation at once.
  void Stop();

  /// After the client has ended (or Stop): whether a client connected, how
  /// many bytes of the answer went out before it stopped reading, and how
  /// many waiting parts went out without a Release.
  bool connected();
  size_t bytes_sent();
  int parts_waited_out();

 private:
  void Serve();
  bool WaitReadableUnlessStopped(int fd);
  bool WaitForRelease();
  void SendParts(int connection);

  std::vector<TResponsePart> parts_;
  TPeerEnd end_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::string request_;
  bool connected_ = false;
  size_t bytes_sent_ = 0;
  int parts_waited_out_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  int releases_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

/// A socket listening on 127.0.0.1 at a port of the system's choosing, which is stored in
/// `port`; -1 when none could be had.
int ListenOnLoopback(int& port);
/// The same on another loopback `address` (such as "127.0.0.10", or "::1"
/// for IPv6); -1 also when the system has no such address.
int ListenOnLoopback(const std::string& address, int& port);
/// A socket connected to `port` on 127.0.0.1; -1 when the connection failed.
int ConnectToLoopback(int port);
/// A port on 127.0.0.1 on which nothing listens (bound, then released).
int UnusedPort();

/// True when `fd` becomes readable within 30 seconds.
bool WaitReadable(int fd);

/// The size a request has once complete, judged from what has arrived: its
/// head, the body of Content-Length bytes and the CR LF after it; npos while
/// the head is incomplete.
size_t ExpectedRequestSize(const std::string& request);
