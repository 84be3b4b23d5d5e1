// A fake compiler that tells what it was given: its open descriptors and
// how many bytes its standard input held.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("descriptors:");
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) std::printf(" %d", fd);
  }
  size_t input = 0;
  char buffer[4096];
  for (ssize_t got; (got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) input += static_cast<size_t>(got);
  std::printf("\nstandard input: %zu bytes\n", input);
  return 0;
}
