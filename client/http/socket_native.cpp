/*
 * Holds the socket code that needs no system call: failure texts and the conversion of an address
 * to the system's form.
 */
#include "client/http/socket_native.h"

#include <cstring>
#include <string>

std::string SocketFailureText(const TSocketFailure& failure) {
  switch (failure.Kind) {
    case TSocketFailureKind::HostNotFound:
      return "host not found";
    case TSocketFailureKind::NameServerSilent:
      return "host not found: the name server did not answer";
    case TSocketFailureKind::Refused:
      return "connection refused";
    case TSocketFailureKind::TimedOut:
      return "timed out";
    case TSocketFailureKind::NetworkUnreachable:
      return "network unreachable";
    case TSocketFailureKind::HostUnreachable:
      return "host unreachable";
    case TSocketFailureKind::Other:
      break;
  }
  // Only this text carries the code; the named kinds leave it out.
  return "socket error " + std::to_string(failure.Code);
}

sockaddr_in NativeAddress(const TSocketAddress& address) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Both fields are already in network byte order, so the bytes are copied as they are: port 80 is
  // stored as 0, 80, and a swap by htons would break it.
  std::memcpy(&target.sin_port, address.Port, 2);
  std::memcpy(&target.sin_addr, address.Address, 4);
  return target;
}
