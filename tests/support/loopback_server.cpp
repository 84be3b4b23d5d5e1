#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Ends the connection with a reset (RST) instead of an orderly close.
void Reset(int connection) {
  const linger abort = {1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(connection);
}

// What the peer waits for before it ends: the request head alone, or the
// whole request.
size_t ExpectedSize(const std::string& request, PeerEnd end) {
  const size_t head_end = request.find("\r\n\r\n");
  if (end == PeerEnd::kResetAfterHead && head_end != std::string::npos) return head_end + 4;
  return ExpectedRequestSize(request);
}

}  // namespace

bool WaitReadable(int fd) {
  constexpr int kWaitMilliseconds = 30000;
  pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, kWaitMilliseconds) > 0;
}

size_t ExpectedRequestSize(const std::string& request) {
  const size_t head_end = request.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::string::npos;
  size_t length = 0;
  const size_t field = request.find("Content-Length: ");
  if (field != std::string::npos && field < head_end) {
    length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
  }
  return head_end + 4 + length + 2;
}

int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

LoopbackServer::LoopbackServer(std::string response, PeerEnd end) : response_(std::move(response)), end_(end) {
  listen_fd_ = ListenOnLoopback(port_);
  if (end_ == PeerEnd::kResetAfterHead && listen_fd_ >= 0) {
    // A small window keeps most of a large body in the client's hands.
    const int bytes = 4096;
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string LoopbackServer::request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

void LoopbackServer::Serve() {
  if (listen_fd_ < 0 || !WaitReadable(listen_fd_)) return;
  const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  char buffer[65536];
  while (request_.size() < ExpectedSize(request_, end_) && WaitReadable(connection)) {
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request_.append(buffer, static_cast<size_t>(got));
  }
  for (size_t sent = 0; sent < response_.size();) {
    const ssize_t n = send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (end_ == PeerEnd::kClose) {
    close(connection);
  } else {
    Reset(connection);
  }
}

int UnusedPort() {
  int port = 0;
  const int fd = ListenOnLoopback(port);
  close(fd);
  return port;
}
