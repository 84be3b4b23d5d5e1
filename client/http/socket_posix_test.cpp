// The error numbers that failed sends and receives end kiln with, from real
// failing calls on local sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/http/socket.h"

namespace {

struct TSocketPair {
  TSocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds), 0); }
  ~TSocketPair() {
    for (int fd : Fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Close(int i) {
    close(Fds[i]);
    Fds[i] = -1;
  }
  int Fds[2] = {-1, -1};
};

TEST(SocketErrorNumberTest, EachFailureGivesItsNumber) {
  SocketStartup();  // a send to a closed peer must fail, not end the test by SIGPIPE
  char byte = 'x';

  TSocketPair closed;
  const int closed_fd = closed.Fds[0];
  closed.Close(0);
  EXPECT_EQ(RecvSome(closed_fd, &byte, 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Reading), 6);
  EXPECT_EQ(SendSome(closed_fd, &byte, 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Writing), 6);

  TSocketPair bad_buffer;
  ASSERT_EQ(write(bad_buffer.Fds[1], "x", 1), 1);
  EXPECT_EQ(RecvSome(bad_buffer.Fds[0], reinterpret_cast<char*>(8), 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Reading), 217);

  const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(RecvSome(unconnected, &byte, 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Reading), 218);
  close(unconnected);

  TSocketPair reset;  // a peer that goes away with bytes unread resets the connection
  ASSERT_EQ(write(reset.Fds[0], "x", 1), 1);
  reset.Close(1);
  EXPECT_EQ(RecvSome(reset.Fds[0], &byte, 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Reading), 100);

  TSocketPair gone;
  gone.Close(1);
  EXPECT_EQ(SendSome(gone.Fds[0], &byte, 1), -1);
  EXPECT_EQ(LastSocketErrorNumber(TSocketDirection::Writing), 101);
}

}  // namespace
