// The system headers of BSD sockets, for the socket layer's shared code.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
