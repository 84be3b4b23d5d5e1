// What the socket layer's platform files share: the system's socket types
// (from the platform's socket_system.h, which CMake puts on the include
// path) and the conversion of an address to the system's form.
#pragma once

#include "client/http/socket.h"
#include "socket_system.h"

/// `address` as the system's IPv4 socket address.
sockaddr_in NativeAddress(const TSocketAddress& address);
