/* A fake compiler for the relay benchmarks: writes N lines of 80 bytes
 * (79 and a line feed) to standard output and N/10 to standard error,
 * N from the environment variable FAKE_LINES; when that is unset it
 * writes the one line "compiled". With FAKE_LINE_BYTES=N it writes one
 * line of N bytes instead. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_lines(int fd, long count) {
  char block[80 * 512];
  for (int i = 0; i < 512; ++i) {
    memset(block + i * 80, 'o', 79);
    block[i * 80 + 79] = '\n';
  }
  while (count > 0) {
    const long lines = count < 512 ? count : 512;
    size_t left = (size_t)lines * 80;
    const char* p = block;
    while (left > 0) {
      const ssize_t wrote = write(fd, p, left);
      if (wrote <= 0) return;
      p += wrote;
      left -= (size_t)wrote;
    }
    count -= lines;
  }
}

/* One line of `bytes` bytes and a line feed on standard output. */
static int write_long_line(long bytes) {
  char block[65536];
  memset(block, 'o', sizeof block);
  while (bytes > 0) {
    const ssize_t wrote = write(1, block, bytes < (long)sizeof block ? (size_t)bytes : sizeof block);
    if (wrote <= 0) return 1;
    bytes -= wrote;
  }
  return write(1, "\n", 1) == 1 ? 0 : 1;
}

int main(void) {
  const char* line_bytes = getenv("FAKE_LINE_BYTES");
  if (line_bytes != NULL) return write_long_line(atol(line_bytes));
  const char* lines = getenv("FAKE_LINES");
  if (lines == NULL) return write(1, "compiled\n", 9) == 9 ? 0 : 1;
  const long count = atol(lines);
  write_lines(1, count);
  write_lines(2, count / 10);
  return 0;
}
