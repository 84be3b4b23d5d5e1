// The system header of Windows Sockets 2, for the socket layer's shared code.
#pragma once

#include <winsock2.h>
