// What the socket layer's platform files share: the system's socket types
// (from the platform's socket_system.h, which CMake puts on the include
// path) and the conversion of an address to the system's form.
#pragma once

#include "client/http/socket.h"
#include "socket_system.h"

/// A socket address in the system's form, with the length `connect` takes.
struct TNativeAddress {
  sockaddr_storage Storage;
  socklen_t Length;
};

/// `address` as the system's IPv4 or IPv6 socket address.
TNativeAddress NativeAddress(const TSocketAddress& address);

/// The system's address family for `family`.
int NativeFamily(TAddressFamily family);
