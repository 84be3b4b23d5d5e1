/* The floor of the relay: start the program named by argv[1] with pipes,
 * poll both output streams while it runs, then write its standard output
 * and then its standard error, one line per write call. Output is held in
 * memory. Also serves as the minimal CGI program of the concurrency
 * benchmark: it writes a header block first, and without arguments it
 * runs ./fpc. */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn_pipes.h"

struct buffer {
  char* data;
  size_t size, capacity;
};

static void append(struct buffer* b, const char* data, size_t size) {
  if (b->size + size > b->capacity) {
    b->capacity = (b->size + size) * 2;
    b->data = realloc(b->data, b->capacity);
  }
  memcpy(b->data + b->size, data, size);
  b->size += size;
}

static void relay_lines(const struct buffer* b) {
  char* line = malloc(b->size + 2);
  size_t start = 0;
  for (size_t i = 0; i < b->size; ++i) {
    if (b->data[i] != '\n') continue;
    const size_t length = i - start;
    memcpy(line, b->data + start, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    if (write(1, line, length + 2) < 0) break;
    start = i + 1;
  }
  free(line);
}

int main(int argc, char** argv) {
  /* Run as a CGI program it gets no arguments: the compiler lies beside it. */
  char* cgi_argv[] = {"./fpc", NULL};
  char** child_argv = argc < 2 ? cgi_argv : argv + 1;
  int out, err;
  const pid_t child = spawn_with_pipes(child_argv, &out, &err);
  if (child < 0) return 1;
  struct buffer streams[2] = {{0, 0, 0}, {0, 0, 0}};
  char chunk[65536];
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      } else {
        append(&streams[i], chunk, (size_t)got);
      }
    }
  }
  int status;
  waitpid(child, &status, 0);
  static const char head[] = "Content-Type: text/html\r\n\r\n";
  if (write(1, head, sizeof head - 1) < 0) return 0;
  relay_lines(&streams[0]);
  relay_lines(&streams[1]);
  free(streams[0].data);
  free(streams[1].data);
  return 0;
}
