/*
 * Runs the line streams over local socket pairs, without TLS, so that real receives, resets and
 * silences reach them. One test checks that line splitting does not depend on how the bytes fall
 * into refills; the others check which failure a stream keeps. The streams do not own their
 * socket, so each test closes the descriptors itself, after the streams are gone.
 */
#include "client/http/sock_text.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(SockTextInTest, LinesAcrossEveryRefillSize) {
  const std::string a(255, 'a'), b(256, 'b'), c(257, 'c'), long_line(70000, 'e');
  // The literal is split after \x1A because the "af" of "after" would otherwise count as further
  // hex digits. "after" must never show up as a line, since Ctrl-Z ends the data.
  const std::string data = a + "\r\n" + b + "\r" + c + "\n\r\nd\n" + long_line +
                           "\r\nlast\x1A"
                           "after";
  const std::vector<std::string> lines = {a, b, c, "", "d", long_line, "last"};
  // Sizes 1 and 2 cut nearly everywhere. With 256, a full first receive holds the 255 bytes of `a`
  // and the CR, leaving its LF to the next refill.
  for (size_t refill : {1, 2, 255, 256, 257, 65536}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The data is over 70000 bytes, which may exceed what the socket buffers; writing it on the
    // reading thread could then block forever.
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
      // The guard turns a reader that never reports its end into a failed comparison instead of a
      // hang.
      for (int guard = 0; !StreamAtEnd(in) && guard < 100; ++guard) got.push_back(StreamReadLine(in));
    }
    writer.join();
    close(ends[0]);
    EXPECT_EQ(got, lines) << "refill " << refill;
  }
}

// Each stream stops at its first failure and keeps why: the input reads as
// ended, the output sends nothing more.
TEST(SockTextFailureTest, AFailedReceiveOrSendStopsItsStream) {
  SocketStartup();  // a send to a closed peer must fail, not end the test by SIGPIPE
  int reset[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, reset), 0);
  ASSERT_EQ(write(reset[0], "x", 1), 1);
  close(reset[1]);  // gone with a byte unread: the connection is reset
  {
    TSockTextIn in(reset[0]);
    EXPECT_EQ(StreamReadLine(in), "");
    EXPECT_TRUE(StreamAtEnd(in));
    ASSERT_TRUE(in.Failure.has_value());
    EXPECT_EQ(in.Failure->Number, 100);
    EXPECT_EQ(in.Failure->Text, "connection error while reading (error 100)");
    TSockTextOut out(reset[0]);
    StreamWriteLine(out, "line");
    ASSERT_TRUE(out.Failure.has_value());
    EXPECT_EQ(out.Failure->Number, 101);
    EXPECT_EQ(out.Failure->Text, "connection error while sending (error 101)");
    // The failure already set makes SendAll skip its loop, so the number kept is still that of the
    // first send.
    StreamWriteLine(out, "more");
    StreamClose(out);
    EXPECT_EQ(out.Failure->Number, 101);
  }
  close(reset[0]);
}

TEST(SockTextFailureTest, APeerSilentPastTheIdleLimitStopsTheInput) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  {
    TSockTextIn in(ends[0]);
    SetIdleLimit(in, 1, "example.org");
    EXPECT_EQ(StreamReadLine(in), "");
    ASSERT_TRUE(in.Failure.has_value());
    EXPECT_EQ(in.Failure->Number, 100);
    EXPECT_EQ(in.Failure->Text, "no answer from example.org for 1 seconds");
  }
  close(ends[0]);
  // The peer stays open until here: closed earlier, it would give an ordinary end of data and no
  // failure.
  close(ends[1]);
}

}  // namespace
