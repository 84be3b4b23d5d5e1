/* The floor of per-request overhead: start the program named by argv[1]
 * with its three standard streams on pipes, close its input, drain its
 * output and wait for it. */
#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn_pipes.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int out, err;
  const pid_t child = spawn_with_pipes(argv + 1, &out, &err);
  if (child < 0) return 1;
  char buffer[65536];
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      if (read(fds[i].fd, buffer, sizeof buffer) <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status;
  waitpid(child, &status, 0);
  fputs("Content-Type: text/plain\r\n\r\n", stdout);
  return 0;
}
