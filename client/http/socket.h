// The platform's TCP sockets, behind one file per platform (Windows
// Sockets 2 on Windows, BSD sockets on Linux). All calls block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The address families kiln connects over.
enum class TAddressFamily { IPv4, IPv6 };

/// A socket address as it goes on the wire: the address (4 bytes for IPv4,
/// 16 for IPv6) and the 16-bit port, each in network byte order. An address
/// of zeros (0.0.0.0 or ::) means unresolved.
struct TSocketAddress {
  TAddressFamily Family = TAddressFamily::IPv4;
  uint8_t Address[16] = {};
  uint8_t Port[2] = {0, 0};
};

/// A platform socket (a descriptor on Linux, a SOCKET on Windows).
using TSocketHandle = intptr_t;

/// Handle value that stands for no socket on both platforms.
inline constexpr TSocketHandle kNoSocket = -1;

/// Which way a failed transfer went; it picks the error number for "other".
enum class TSocketDirection { Reading, Writing };

/// Starts the sockets library (version 2.0 where the platform needs it).
void SocketStartup();
/// Cleans the sockets library up again.
void SocketCleanup();

/// Why a host has no address or a connection could not be made, as far as
/// kiln tells the causes apart; the system's error number stands for the rest.
enum class TSocketFailureKind {
  HostNotFound,
  NameServerSilent,
  Refused,
  TimedOut,
  NetworkUnreachable,
  HostUnreachable,
  Other
};
struct TSocketFailure {
  TSocketFailureKind Kind = TSocketFailureKind::Other;
  int Code = 0;  // the system's error number, for Other
};

/// The failure in plain words: "host not found", "connection refused",
/// "timed out", ...; Other as "socket error" and its number.
std::string SocketFailureText(const TSocketFailure& failure);

/// A new TCP socket of `family` (AF_INET or AF_INET6, SOCK_STREAM,
/// protocol 0), or kNoSocket.
TSocketHandle OpenTcpSocket(TAddressFamily family);
/// How long a connection may take to be made.
inline constexpr int kConnectTimeoutSeconds = 30;

/// Connects `socket` to `address`; false when the connection fails or is
/// not made within kConnectTimeoutSeconds (the system's "timed out" error).
bool ConnectSocket(TSocketHandle socket, const TSocketAddress& address);
/// Why the last OpenTcpSocket or ConnectSocket failed.
TSocketFailure LastConnectFailure();
/// Closes `socket`.
void CloseSocket(TSocketHandle socket);
/// Sends every small write at once (TCP_NODELAY), as kiln writes its
/// request line by line; false when the option cannot be set.
bool SendWithoutDelay(TSocketHandle socket);

/// One send call, repeated while it is interrupted. Returns the bytes sent,
/// or -1 on failure.
long SendSome(TSocketHandle socket, const char* data, size_t size);
/// One recv call, repeated while it is interrupted. Returns the bytes
/// received (0 when the peer has closed), or -1 on failure.
long RecvSome(TSocketHandle socket, char* data, size_t size);

/// True when data (or the peer's close) has arrived, so that a recv would
/// not wait.
bool SocketHasData(TSocketHandle socket);

/// Waits up to `milliseconds` for data (or the peer's close); false when
/// none came meanwhile.
bool WaitForSocketData(TSocketHandle socket, int milliseconds);

/// What RecvReady returns when no data has arrived yet.
inline constexpr long kRecvWouldWait = -2;
/// Like RecvSome, but returns kRecvWouldWait at once instead of waiting
/// when no data has arrived yet.
long RecvReady(TSocketHandle socket, char* data, size_t size);

/// The error number for the last failed send or recv: 6 (bad handle),
/// 217 (bad address), 218 (invalid argument), else 100 reading, 101 writing.
int LastSocketErrorNumber(TSocketDirection direction);
