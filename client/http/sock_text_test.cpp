#include "client/http/sock_text.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(SockTextInTest, LinesAcrossEveryRefillSize) {
  const std::string a(255, 'a'), b(256, 'b'), c(257, 'c'), long_line(70000, 'e');
  const std::string data = a + "\r\n" + b + "\r" + c + "\n\r\nd\n" + long_line +
                           "\r\nlast\x1A"
                           "after";
  const std::vector<std::string> lines = {a, b, c, "", "d", long_line, "last"};
  for (size_t refill : {1, 2, 255, 256, 257, 65536}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread writer([&data, end = ends[1]] {
      for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = write(end, data.data() + sent, data.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(end);
    });
    std::vector<std::string> got;
    {
      TSockTextIn in(ends[0], refill);
      for (int guard = 0; !StreamAtEnd(in) && guard < 100; ++guard) got.push_back(StreamReadLine(in));
    }
    writer.join();
    close(ends[0]);
    EXPECT_EQ(got, lines) << "refill " << refill;
  }
}

}  // namespace
