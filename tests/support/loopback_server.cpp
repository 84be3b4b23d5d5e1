/*
 * Plays one side of a single TCP conversation on a thread of its own while the test drives the
 * client. The constructor listens and starts the thread, which accepts one connection, reads until
 * the request has its expected size, sends the parts and then closes or resets. Release and Stop
 * reach the running thread through the mutex, the condition variable and a pipe. The recorded
 * results have no lock: their accessors join the thread before they read them.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr int kWaitMilliseconds = 30000;
constexpr auto kReleaseWait = std::chrono::seconds(20);

// Ends the connection with a reset (RST) instead of an orderly close.
void Reset(int connection) {
  // Lingering switched on with a time of 0 makes close drop unsent data and send the reset.
  const linger abort = {1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(connection);
}

// What the peer waits for before it ends: the request head alone, or the
// whole request.
size_t ExpectedSize(const std::string& request, TPeerEnd end) {
  const size_t head_end = request.find("\r\n\r\n");
  if (end == TPeerEnd::ResetAfterHead && head_end != std::string::npos) return head_end + 4;
  return ExpectedRequestSize(request);
}

}  // namespace

bool WaitReadable(int fd) {
  pollfd entry = {fd, POLLIN, 0};
  // A hang-up or an error on `fd` also counts as readable, since poll reports those unasked.
  return poll(&entry, 1, kWaitMilliseconds) > 0;
}

size_t ExpectedRequestSize(const std::string& request) {
  const size_t head_end = request.find("\r\n\r\n");
  // npos is the largest size_t, so a caller that reads while it has fewer bytes than expected goes
  // on until the head is complete.
  if (head_end == std::string::npos) return std::string::npos;
  size_t length = 0;
  const size_t field = request.find("Content-Length: ");
  if (field != std::string::npos && field < head_end) {
    // 16 is the length of "Content-Length: ", so the number is read from just after it.
    length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
  }
  // With the head's end found at 100 and a Content-Length of 20, this gives 100 + 4 + 20 + 2 =
  // 126.
  return head_end + 4 + length + 2;
}

int ListenOnLoopback(int& port) { return ListenOnLoopback("127.0.0.1", port); }

int ListenOnLoopback(const std::string& address, int& port) {
  // An address with a colon is IPv6 ("::1").
  const bool ipv6 = address.find(':') != std::string::npos;
  // Large enough for either family. The zeroed port asks bind for a free one, and getsockname then
  // writes the chosen port back here.
  sockaddr_storage local{};
  socklen_t size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  auto* local4 = reinterpret_cast<sockaddr_in*>(&local);
  auto* local6 = reinterpret_cast<sockaddr_in6*>(&local);
  local.ss_family = ipv6 ? AF_INET6 : AF_INET;
  void* bytes = ipv6 ? static_cast<void*>(&local6->sin6_addr) : static_cast<void*>(&local4->sin_addr);
  const int fd = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The steps run in this order and stop at the first failure, which leaves `port` untouched.
  if (fd < 0 || inet_pton(local.ss_family, address.c_str(), bytes) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(ipv6 ? local6->sin6_port : local4->sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TLoopbackServer::TLoopbackServer(std::string response, TPeerEnd end)
    : TLoopbackServer(std::vector<TResponsePart>{{std::move(response)}}, "127.0.0.1", end) {}

TLoopbackServer::TLoopbackServer(std::vector<TResponsePart> parts, const std::string& address, TPeerEnd end)
    : parts_(std::move(parts)), end_(end) {
  listen_fd_ = ListenOnLoopback(address, port_);
  if (end_ == TPeerEnd::ResetAfterHead && listen_fd_ >= 0) {
    // A small window keeps most of a large body in the client's hands.
    const int bytes = 4096;
    // Set on the listening socket because accepted connections inherit it, so the small window
    // holds from their start.
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // If there is no pipe, the -1 makes poll pass over that entry, and Stop then has to wait until a
  // poll ends by itself.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  // Started last, because Serve uses the socket, the pipe and the parts set up above.
  thread_ = std::thread([this] { Serve(); });
}

TLoopbackServer::~TLoopbackServer() {
  // The thread must have ended before the descriptors close, as it may still be polling them.
  Stop();
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string TLoopbackServer::request() {
  // Blocks until the conversation is over. The joinable check lets the accessors be called
  // repeatedly and in any order.
  if (thread_.joinable()) thread_.join();
  return request_;
}

void TLoopbackServer::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted, so a Release that comes before the thread waits is not lost, and two calls let two
  // waiting parts out.
  ++releases_;
  released_.notify_all();
}

void TLoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the change cannot fall between the waiting thread's check and its
    // sleep.
    stopping_ = true;
    released_.notify_all();
  }
  if (stop_pipe_[1] >= 0) {
    const ssize_t woken = write(stop_pipe_[1], "x", 1);  // wakes a poll; without it the waits run out
    (void)woken;
  }
  if (thread_.joinable()) thread_.join();
}

bool TLoopbackServer::connected() {
  if (thread_.joinable()) thread_.join();
  return connected_;
}

size_t TLoopbackServer::bytes_sent() {
  if (thread_.joinable()) thread_.join();
  return bytes_sent_;
}

int TLoopbackServer::parts_waited_out() {
  if (thread_.joinable()) thread_.join();
  return parts_waited_out_;
}

// Waits until `fd` can be read; false on Stop or after kWaitMilliseconds.
bool TLoopbackServer::WaitReadableUnlessStopped(int fd) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  // Stop wins when both descriptors are ready. Its byte is never read from the pipe, so later
  // polls see it too.
  return poll(entries, 2, kWaitMilliseconds) > 0 && entries[1].revents == 0 && entries[0].revents != 0;
}

// Waits for the next Release; false on Stop. A wait that runs out counts.
bool TLoopbackServer::WaitForRelease() {
  std::unique_lock<std::mutex> lock(mutex_);
  // When the time runs out the part still goes out, so a forgotten Release shows up in the count
  // and does not hang the test.
  if (!released_.wait_for(lock, kReleaseWait, [this] { return stopping_ || releases_ > 0; })) {
    ++parts_waited_out_;
    return true;
  }
  if (stopping_) return false;
  --releases_;
  return true;
}

std::string StreamTokenOf(const std::string& request) {
  const std::string field = "&stream=";
  const size_t at = request.find(field);
  if (at == std::string::npos) return "";
  const size_t start = at + field.size();
  // The value ends at the next "&" or at the CR after the body: "a=1&stream=42&b=2" gives "42".
  // With neither, substr stops at the end of the text.
  return request.substr(start, request.find_first_of("&\r", start) - start);
}

void TLoopbackServer::SendParts(int connection) {
  const std::string token = StreamTokenOf(request_);
  for (const TResponsePart& part : parts_) {
    if (part.WaitForRelease && !WaitForRelease()) return;
    std::string text = part.Text;
    for (size_t at; (at = text.find(kTokenPlaceholder)) != std::string::npos;) {
      text.replace(at, kTokenPlaceholder.size(), token);
    }
    for (size_t round = 0; round < part.Repeat; ++round) {
      for (size_t sent = 0; sent < text.size();) {
        // send may take only part of the text, so the loop goes on from `sent`. MSG_NOSIGNAL turns
        // a write to a closed connection into an error; SIGPIPE would end the whole test process.
        const ssize_t n = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client has stopped reading
        sent += static_cast<size_t>(n);
        bytes_sent_ += static_cast<size_t>(n);
      }
    }
  }
}

void TLoopbackServer::Serve() {
  if (listen_fd_ < 0 || !WaitReadableUnlessStopped(listen_fd_)) return;
  const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  connected_ = true;
  char buffer[65536];
  // The expected size is worked out anew after each read, as the body's length is known only once
  // the head is in.
  while (request_.size() < ExpectedSize(request_, end_) && WaitReadableUnlessStopped(connection)) {
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request_.append(buffer, static_cast<size_t>(got));
  }
  SendParts(connection);
  if (end_ == TPeerEnd::Close) {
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
