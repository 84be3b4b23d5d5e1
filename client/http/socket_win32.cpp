#include "client/http/socket_native.h"

void SocketStartup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 0), &data);
}

void SocketCleanup() { WSACleanup(); }

TSocketHandle OpenTcpSocket(TAddressFamily family) {
  const SOCKET handle = socket(NativeFamily(family), SOCK_STREAM, 0);
  return handle == INVALID_SOCKET ? kNoSocket : static_cast<TSocketHandle>(handle);
}

namespace {

SOCKET Native(TSocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

namespace {

// Waits for a connection under way on `handle` to be made; false, with the
// last error telling why, when it failed or took too long.
bool AwaitConnection(SOCKET handle) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval limit = {kConnectTimeoutSeconds, 0};
  const int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready == 0) WSASetLastError(WSAETIMEDOUT);
  if (ready <= 0) return false;
  if (!FD_ISSET(handle, &failed)) return true;
  int error = 0;
  int length = sizeof error;
  getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  WSASetLastError(error);
  return false;
}

}  // namespace

bool ConnectSocket(TSocketHandle socket, const TSocketAddress& address) {
  const TNativeAddress target = NativeAddress(address);
  // Without a reply the system would keep trying for a long while: the wait is kiln's own.
  u_long non_blocking = 1;
  ioctlsocket(Native(socket), FIONBIO, &non_blocking);
  bool connected =
      connect(Native(socket), reinterpret_cast<const sockaddr*>(&target.Storage), target.Length) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) connected = AwaitConnection(Native(socket));
  const int error = WSAGetLastError();
  u_long blocking = 0;
  ioctlsocket(Native(socket), FIONBIO, &blocking);
  WSASetLastError(error);
  return connected;
}

TSocketFailure LastConnectFailure() {
  const int code = WSAGetLastError();
  switch (code) {
    case WSAECONNREFUSED:
      return {TSocketFailureKind::Refused, code};
    case WSAETIMEDOUT:
      return {TSocketFailureKind::TimedOut, code};
    case WSAENETUNREACH:
      return {TSocketFailureKind::NetworkUnreachable, code};
    case WSAEHOSTUNREACH:
      return {TSocketFailureKind::HostUnreachable, code};
    default:
      return {TSocketFailureKind::Other, code};
  }
}

void CloseSocket(TSocketHandle socket) { closesocket(Native(socket)); }

bool SendWithoutDelay(TSocketHandle socket) {
  const BOOL on = TRUE;
  return setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

long SendSome(TSocketHandle socket, const char* data, size_t size) {
  int sent;
  do {
    sent = send(Native(socket), data, static_cast<int>(size), 0);
  } while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  return sent;
}

long RecvSome(TSocketHandle socket, char* data, size_t size) {
  int got;
  do {
    got = recv(Native(socket), data, static_cast<int>(size), 0);
  } while (got == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  return got;
}

// A peer that has closed shows as no data here; the recv that follows then
// returns at once.
bool SocketHasData(TSocketHandle socket) {
  u_long arrived = 0;
  return ioctlsocket(Native(socket), FIONREAD, &arrived) == 0 && arrived > 0;
}

bool WaitForSocketData(TSocketHandle socket, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(socket), &readable);
  timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &limit) != 0;  // a failed select lets the recv tell why
}

// Windows Sockets have no per-call "don't wait" flag: ask what has arrived.
long RecvReady(TSocketHandle socket, char* data, size_t size) {
  return SocketHasData(socket) ? RecvSome(socket, data, size) : kRecvWouldWait;
}

int LastSocketErrorNumber(TSocketDirection direction) {
  switch (WSAGetLastError()) {
    case WSAEBADF:
      return 6;
    case WSAEFAULT:
      return 217;
    case WSAEINVAL:
      return 218;
    default:
      return direction == TSocketDirection::Reading ? 100 : 101;
  }
}
