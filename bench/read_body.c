/* The floor of request decoding: read CONTENT_LENGTH bytes of standard
 * input into one buffer and answer with one line. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char* text = getenv("CONTENT_LENGTH");
  const size_t length = text != NULL ? strtoul(text, NULL, 10) : 0;
  char* body = malloc(length + 1);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(0, body + got, length - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  printf("Content-Type: text/plain\r\n\r\nread %zu bytes\r\n", got);
  free(body);
  return 0;
}
