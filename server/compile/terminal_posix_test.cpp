#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "server/compile/terminal.h"

namespace {

using namespace std::string_literals;

// What the master gives until its end, each read waited for at most 10 s;
// `error` takes how the reading ended (0 for a read of 0 bytes).
std::string ReadToEnd(int master, int& error) {
  std::string seen;
  char buffer[4096];
  error = ETIMEDOUT;
  for (int reads = 0; reads < 100000; ++reads) {
    pollfd entry = {master, POLLIN, 0};
    if (poll(&entry, 1, 10000) <= 0) return seen;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got == 0 ? 0 : errno;
      return seen;
    }
    seen.append(buffer, static_cast<size_t>(got));
  }
  return seen;
}

// Writes `bytes` to `fd` in a child of its own that ends at once; the
// test's own end of the terminal is closed, so that the child holds the last one.
// Returns the child's process id.
pid_t WriteInAChild(TTerminalPair& terminal, const std::string& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t wrote = write(terminal.Slave.Get(), bytes.data() + written, bytes.size() - written);
      if (wrote <= 0) _exit(1);
      written += static_cast<size_t>(wrote);
    }
    _exit(0);
  }
  terminal.Slave.Reset();
  return child;
}

TEST(TerminalTest, EveryByteComesAsWrittenToTheLastThenTheEnd) {
  // A CR before LF, or a lost tail, would change the page: the end is past
  // what the terminal holds at once, and written just before the writer ends.
  const std::string cases[] = {"a\nb\r\n\x00\xff"s, std::string(300000, 'x') + "\ntail\x04\x03\x1a\x7f\n"};
  for (const std::string& bytes : cases) {
    TTerminalPair terminal;
    ASSERT_TRUE(MakeRawTerminal(terminal));
    const pid_t writer = WriteInAChild(terminal, bytes);
    ASSERT_GT(writer, 0);
    int error = 0;
    const std::string seen = ReadToEnd(terminal.Master.Get(), error);
    EXPECT_TRUE(seen == bytes) << seen.size() << " of " << bytes.size() << " bytes";
    EXPECT_EQ(error, EIO);
    waitpid(writer, nullptr, 0);
  }
}

TEST(TerminalTest, IsRawClosedOnExecAndEchoesNothing) {
  TTerminalPair terminal;
  ASSERT_TRUE(MakeRawTerminal(terminal));
  EXPECT_TRUE(isatty(terminal.Slave.Get()));
  termios mode = {};
  ASSERT_EQ(tcgetattr(terminal.Slave.Get(), &mode), 0);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG), 0u);
  for (const int fd : {terminal.Master.Get(), terminal.Slave.Get()}) {
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
  // What comes into the terminal's input, as typed or pushed, never shows in its output.
  ASSERT_EQ(write(terminal.Master.Get(), "typed\n", 6), 6);
  const pid_t writer = WriteInAChild(terminal, "written\n");
  ASSERT_GT(writer, 0);
  int error = 0;
  EXPECT_EQ(ReadToEnd(terminal.Master.Get(), error), "written\n");
  waitpid(writer, nullptr, 0);
}

TEST(TerminalTest, NeverBecomesAControllingTerminal) {
  // A session leader without a controlling terminal takes the first
  // terminal it opens as its own, unless the opening says otherwise.
  const pid_t child = fork();
  if (child == 0) {
    if (setsid() < 0) _exit(2);
    TTerminalPair terminal;
    if (!MakeRawTerminal(terminal)) _exit(3);
    const bool controlling = tcgetsid(terminal.Slave.Get()) >= 0 || tcgetsid(terminal.Master.Get()) >= 0 ||
                             open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0;
    _exit(controlling ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
