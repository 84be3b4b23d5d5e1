#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "client/http/socket_native.h"

void SocketStartup() {
  // A peer that closes early must surface as a send error, not end kiln by signal.
  std::signal(SIGPIPE, SIG_IGN);
}

void SocketCleanup() {}

SocketHandle OpenTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool ConnectSocket(SocketHandle socket, const SocketAddress& address) {
  const sockaddr_in target = NativeAddress(address);
  int result;
  do {
    result = connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

SocketFailure LastLookupFailure() {
  // The resolver says why in h_errno; every answer but "try again" means no such host for IPv4.
  return {h_errno == TRY_AGAIN ? SocketFailure::kNameServerSilent : SocketFailure::kHostNotFound, h_errno};
}

SocketFailure LastConnectFailure() {
  switch (errno) {
    case ECONNREFUSED: return {SocketFailure::kRefused, errno};
    case ETIMEDOUT: return {SocketFailure::kTimedOut, errno};
    case ENETUNREACH: return {SocketFailure::kNetworkUnreachable, errno};
    case EHOSTUNREACH: return {SocketFailure::kHostUnreachable, errno};
    default: return {SocketFailure::kOther, errno};
  }
}

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }

bool SendWithoutDelay(SocketHandle socket) {
  const int on = 1;
  return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  ssize_t sent;
  do {
    sent = send(static_cast<int>(socket), data, size, 0);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

long RecvSome(SocketHandle socket, char* data, size_t size) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), data, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

bool SocketHasData(SocketHandle socket) {
  pollfd entry = {static_cast<int>(socket), POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

long RecvReady(SocketHandle socket, char* data, size_t size) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), data, size, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kRecvWouldWait;
  return static_cast<long>(got);
}

int LastSocketErrorNumber(SocketDirection direction) {
  switch (errno) {
    case EBADF: return 6;
    case EFAULT: return 217;
    case EINVAL: return 218;
    default: return direction == SocketDirection::kReading ? 100 : 101;
  }
}
