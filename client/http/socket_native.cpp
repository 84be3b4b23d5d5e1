/*
 * Puts a connection failure into words and turns kiln's address into the form that connect takes.
 * NativeAddress fills the IPv4 or IPv6 structure by family and passes it through Stored, so that
 * callers handle one type for both. Nothing here touches the network or keeps state.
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
  return "socket error " + std::to_string(failure.Code);
}

namespace {

// `target` in the storage that the socket calls take.
template <typename TSockaddr>
TNativeAddress Stored(const TSockaddr& target) {
  // The storage starts zeroed, and Length is the size of the structure copied in, not of the
  // larger storage.
  TNativeAddress native{};
  std::memcpy(&native.Storage, &target, sizeof target);
  native.Length = sizeof target;
  return native;
}

}  // namespace

TNativeAddress NativeAddress(const TSocketAddress& address) {
  if (address.Family == TAddressFamily::IPv6) {
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    // The port is already in network order, so its bytes are copied without htons: port 443 is
    // held as 1, 187.
    std::memcpy(&target.sin6_port, address.Port, 2);
    std::memcpy(&target.sin6_addr, address.Address, 16);
    return Stored(target);
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  std::memcpy(&target.sin_port, address.Port, 2);
  std::memcpy(&target.sin_addr, address.Address, 4);
  return Stored(target);
}

int NativeFamily(TAddressFamily family) { return family == TAddressFamily::IPv6 ? AF_INET6 : AF_INET; }
