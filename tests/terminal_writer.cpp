// A fake compiler that writes through C's standard output, which, like
// Free Pascal's, goes out a line at a time on a terminal and is held back
// until the program ends on a pipe. Its first argument is the file to
// compile; the second picks what it does:
//   tell       one line each: what its standard output and error are, and its TERM
//   wait FILE  "first", then, once FILE exists (or after 10 s), "second after go"
//              (or "second without go")
//   push FILE  pushes "touch FILE" and a line end into the input of the terminal
//              of its standard output, then "pushed"
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Tell() {
  const char* output = "pipe";
  if (isatty(STDOUT_FILENO)) {
    output = tcgetsid(STDOUT_FILENO) < 0 ? "terminal, not the controlling one" : "controlling terminal";
  }
  std::printf("standard output: %s\n", output);
  std::printf("standard error: %s\n", isatty(STDERR_FILENO) ? "terminal" : "not a terminal");
  const char* term = std::getenv("TERM");
  std::printf("TERM: %s\n", term == nullptr ? "unset" : term);
}

void WaitFor(const char* go) {
  std::printf("first\n");
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = access(go, F_OK) == 0;
    if (!seen) usleep(100000);
  }
  std::printf("second %s\n", seen ? "after go" : "without go");
}

void Push(const char* marker) {
  const std::string command = std::string("touch ") + marker + "\n";
  for (const char c : command) ioctl(STDOUT_FILENO, TIOCSTI, &c);
  std::printf("pushed\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "tell") Tell();
  if (mode == "wait" && argc > 3) WaitFor(argv[3]);
  if (mode == "push" && argc > 3) Push(argv[3]);
  return 0;
}
