// kiln's reading of a response: the status line, the headers and the body
// lines, through the 256-byte socket stream over a real socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/http/http.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;  // the whole response must fit the socket buffers
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int buffer = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (!SendAll(fds[0], data, size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[0], SHUT_WR);

  auto connection = std::make_unique<THTTPConnection>();
  connection->Sock = fds[1];
  connection->SockIn.emplace(fds[1]);
  connection->SockOut.emplace(fds[1]);
  HttpSetPostData(*connection, "compilepath=fpc&cmd=compile");
  HttpRequest(*connection, "POST", "/p");
  std::string location, message;
  HttpResponse(*connection, location, message);
  Check(message.size() <= size);
  size_t relayed = 0;
  for (int guard = 0; !HttpAtEnd(*connection) && guard <= static_cast<int>(size); ++guard) {
    const std::string line = HttpReadLine(*connection);
    Check(line.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos);
    relayed += line.size();
  }
  Check(HttpAtEnd(*connection));
  Check(relayed + message.size() <= size);
  HttpClose(std::move(connection));
  close(fds[0]);
  return 0;
}
