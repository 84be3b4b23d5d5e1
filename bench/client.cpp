// Benchmark 6: the client copying a large response body to its standard
// output, against curl.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/harness.h"
#include "tests/support/loopback_server.h"

namespace {

// Serves every connection a 50 MB body of 80-byte lines until destroyed.
class TBodyServer {
 public:
  // The header is 45 bytes and a line is 78 + 2 = 80, so the loop stops after 625,000 lines at
  // 50,000,045 bytes, within the reserved room. No Content-Length is sent: the end of the
  // connection ends the body.
  TBodyServer() {
    std::string line(78, 'b');
    line += "\r\n";
    body_ = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    body_.reserve(50'000'000 + 64);
    while (body_.size() < 50'000'000) body_ += line;
    fd_ = ListenOnLoopback(port_);
    // Started last, because Serve() reads body_ and fd_ without a lock.
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread still uses fd_, so it is joined before the close; an idle thread notices stop_
  // within one poll timeout of 100 ms.
  ~TBodyServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry = {fd_, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[65536];
      // Stops at the blank line after the request's header; what is left of a posted form is read
      // after the reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      for (size_t sent = 0; sent < body_.size();) {
        const ssize_t n = send(connection, body_.data() + sent, body_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Ends the body for the client, then reads until it closes: closing with unread input could
      // reset the connection and lose the tail of the body.
      shutdown(connection, SHUT_WR);
      while (recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      close(connection);
    }
  }
  std::string body_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void ClientRelayBenchmark() {
  TBodyServer server;
  const std::string domain = "127.0.0.1:" + std::to_string(server.port());
  const TProcessPlan kiln = Command({bin_dir + "/client/cli/kiln", "==" + domain, "==/x", "prog.pas"});
  const TProcessPlan curl =
      Command({"/usr/bin/curl", "-s", "-o", "/dev/null", "--data-raw",
               "param0=prog%2Epas&compilepath=fpc&cmd=compile", "http://" + domain + "/x"});
  const TPairResult result = TimePair(Timed(kiln), Timed(curl), 7, AtMost(2.0));
  AddRow("6. client body relay, 50 MB of 80-byte lines, kiln vs curl", Seconds(result.Ours),
         Seconds(result.Reference), result, "within 2x of curl", AtMost(2.0));
}

const bool registered = RegisterBenchGroup({"client", 6, ClientRelayBenchmark});

}  // namespace
