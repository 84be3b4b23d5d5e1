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

std::string SocketFailureText(const SocketFailure& failure) {
  switch (failure.kind) {
    case SocketFailure::kHostNotFound:
      return "host not found";
    case SocketFailure::kNameServerSilent:
      return "host not found: the name server did not answer";
    case SocketFailure::kRefused:
      return "connection refused";
    case SocketFailure::kTimedOut:
      return "timed out";
    case SocketFailure::kNetworkUnreachable:
      return "network unreachable";
    case SocketFailure::kHostUnreachable:
      return "host unreachable";
    case SocketFailure::kOther:
      break;
  }
  return "socket error " + std::to_string(failure.code);
}

sockaddr_in NativeAddress(const SocketAddress& address) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  std::memcpy(&target.sin_port, address.port, 2);
  std::memcpy(&target.sin_addr, address.address, 4);
  return target;
}
