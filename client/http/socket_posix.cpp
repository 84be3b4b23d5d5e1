/*
 * Carries out the socket calls with BSD sockets, where errno is the state that ties them together.
 * A failing call leaves its cause there, and LastConnectFailure or LastSocketErrorNumber
 * translates it afterwards, so they must be asked before another system call overwrites it.
 * SocketStartup has to run before the first send, since it turns SIGPIPE off for the whole
 * process.
 */
#include <fcntl.h>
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

TSocketHandle OpenTcpSocket(TAddressFamily family) {
  // A failed socket call gives -1, which is kNoSocket already. SOCK_CLOEXEC keeps the descriptor
  // out of programs started by exec.
  return socket(NativeFamily(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
}

namespace {

// Waits for a connection under way on `fd` to be made; the result of the
// connect, with errno telling why it failed.
int AwaitConnection(int fd) {
  pollfd entry = {fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, kConnectTimeoutSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    // A poll that runs out of time sets no errno, so LastConnectFailure would otherwise report a
    // stale cause.
    if (ready == 0) errno = ETIMEDOUT;
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connection also wakes the poll, so only SO_ERROR tells success (0) from failure
  // (such as ECONNREFUSED).
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  errno = error;
  return error == 0 ? 0 : -1;
}

}  // namespace

bool ConnectSocket(TSocketHandle socket, const TSocketAddress& address) {
  const TNativeAddress target = NativeAddress(address);
  const int fd = static_cast<int>(socket);
  // Without a reply the system would keep trying for minutes: the wait is kiln's own.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&target.Storage), target.Length);
  // An interrupted connect carries on in the background, so it is waited for like one in progress,
  // not called again.
  if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) result = AwaitConnection(fd);
  const int error = errno;
  // Restoring the flags makes later sends and receives block again; errno is kept aside because
  // fcntl may change it.
  fcntl(fd, F_SETFL, flags);
  errno = error;
  return result == 0;
}

TSocketFailure LastConnectFailure() {
  switch (errno) {
    case ECONNREFUSED:
      return {TSocketFailureKind::Refused, errno};
    case ETIMEDOUT:
      return {TSocketFailureKind::TimedOut, errno};
    case ENETUNREACH:
      return {TSocketFailureKind::NetworkUnreachable, errno};
    case EHOSTUNREACH:
      return {TSocketFailureKind::HostUnreachable, errno};
    default:
      return {TSocketFailureKind::Other, errno};
  }
}

void CloseSocket(TSocketHandle socket) { close(static_cast<int>(socket)); }

bool SendWithoutDelay(TSocketHandle socket) {
  const int on = 1;
  return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

long SendSome(TSocketHandle socket, const char* data, size_t size) {
  ssize_t sent;
  do {
    // May take fewer bytes than `size`; the caller sends the rest.
    sent = send(static_cast<int>(socket), data, size, 0);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

long RecvSome(TSocketHandle socket, char* data, size_t size) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), data, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

bool SocketHasData(TSocketHandle socket) {
  pollfd entry = {static_cast<int>(socket), POLLIN, 0};
  // A timeout of 0 only looks; a failed poll (-1) counts as no data.
  return poll(&entry, 1, 0) > 0;
}

bool WaitForSocketData(TSocketHandle socket, int milliseconds) {
  pollfd entry = {static_cast<int>(socket), POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;  // a failed poll lets the recv that follows tell why
}

long RecvReady(TSocketHandle socket, char* data, size_t size) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), data, size, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // Keeps "nothing yet" (-2) apart from a closed peer (0) and a failure (-1).
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kRecvWouldWait;
  return static_cast<long>(got);
}

int LastSocketErrorNumber(TSocketDirection direction) {
  switch (errno) {
    case EBADF:
      return 6;
    case EFAULT:
      return 217;
    case EINVAL:
      return 218;
    default:
      // The direction matters only here: ECONNRESET while reading gives 100, EPIPE while writing
      // 101.
      return direction == TSocketDirection::Reading ? 100 : 101;
  }
}
