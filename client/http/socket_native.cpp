#include "client/http/socket_native.h"

#include <cstring>
#include <string>

bool LookupHostName(const std::string& host, uint8_t address[4]) {
  const hostent* entry = gethostbyname(host.c_str());
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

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

sockaddr_in NativeAddress(const TSocketAddress& address) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  std::memcpy(&target.sin_port, address.Port, 2);
  std::memcpy(&target.sin_addr, address.Address, 4);
  return target;
}
