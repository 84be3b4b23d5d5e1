// The system headers of Windows Sockets 2, for the socket layer's shared
// code (ws2tcpip.h for IPv6 addresses).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
