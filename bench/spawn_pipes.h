/* Starts argv[0] (no PATH search) with its standard streams on pipes, its
 * input already closed; the read ends of its output and error go to
 * out_fd and err_fd. Returns the child's pid, or -1. Shared by the C floors. */
#ifndef KILN_BENCH_SPAWN_PIPES_H
#define KILN_BENCH_SPAWN_PIPES_H

#include <spawn.h>
#include <unistd.h>

extern char** environ;

static pid_t spawn_with_pipes(char** argv, int* out_fd, int* err_fd) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t child;
  const int failed = posix_spawn(&child, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(in[1]);
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return failed ? -1 : child;
}

#endif
