/* The floor of per-request overhead: start the program named by argv[1]
 * with its three standard streams on pipes, close its input, drain its
 * output and wait for it. */
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t child;
  if (posix_spawn(&child, argv[1], &actions, NULL, argv + 1, environ) != 0) return 1;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(in[1]);
  char buffer[65536];
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
