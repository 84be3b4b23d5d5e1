#include "client/http/socket_native.h"

void SocketStartup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 0), &data);
}

void SocketCleanup() { WSACleanup(); }

SocketHandle OpenTcpSocket() {
  const SOCKET handle = socket(AF_INET, SOCK_STREAM, 0);
  return handle == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(handle);
}

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

bool ConnectSocket(SocketHandle socket, const SocketAddress& address) {
  const sockaddr_in target = NativeAddress(address);
  return connect(Native(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

SocketFailure LastLookupFailure() {
  const int code = WSAGetLastError();
  return {code == WSATRY_AGAIN ? SocketFailure::kNameServerSilent : SocketFailure::kHostNotFound, code};
}

SocketFailure LastConnectFailure() {
  const int code = WSAGetLastError();
  switch (code) {
    case WSAECONNREFUSED: return {SocketFailure::kRefused, code};
    case WSAETIMEDOUT: return {SocketFailure::kTimedOut, code};
    case WSAENETUNREACH: return {SocketFailure::kNetworkUnreachable, code};
    case WSAEHOSTUNREACH: return {SocketFailure::kHostUnreachable, code};
    default: return {SocketFailure::kOther, code};
  }
}

void CloseSocket(SocketHandle socket) { closesocket(Native(socket)); }

bool SendWithoutDelay(SocketHandle socket) {
  const BOOL on = TRUE;
  return setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  int sent;
  do {
    sent = send(Native(socket), data, static_cast<int>(size), 0);
  } while (sent == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  return sent;
}

long RecvSome(SocketHandle socket, char* data, size_t size) {
  int got;
  do {
    got = recv(Native(socket), data, static_cast<int>(size), 0);
  } while (got == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
  return got;
}

// A peer that has closed shows as no data here; the recv that follows then
// returns at once.
bool SocketHasData(SocketHandle socket) {
  u_long arrived = 0;
  return ioctlsocket(Native(socket), FIONREAD, &arrived) == 0 && arrived > 0;
}

// Windows Sockets have no per-call "don't wait" flag: ask what has arrived.
long RecvReady(SocketHandle socket, char* data, size_t size) {
  return SocketHasData(socket) ? RecvSome(socket, data, size) : kRecvWouldWait;
}

int LastSocketErrorNumber(SocketDirection direction) {
  switch (WSAGetLastError()) {
    case WSAEBADF: return 6;
    case WSAEFAULT: return 217;
    case WSAEINVAL: return 218;
    default: return direction == SocketDirection::kReading ? 100 : 101;
  }
}
