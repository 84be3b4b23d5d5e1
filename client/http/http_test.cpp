/*
 * Checks on a loopback socket that HttpConnect leaves a plain connection sending without delay,
 * and from a table, with no network, how HttpTarget splits a url into scheme, host and port.
 */
#include "client/http/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_server.h"

namespace {

TEST(HttpConnectTest, PlainConnectionsSendEachWriteAtOnce) {
  int port = 0;
  // The test never calls accept: the system completes the connection from the listen backlog, so
  // one thread can play both ends.
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  THTTPConnectionPtr connection = HttpConnect("127.0.0.1:" + std::to_string(port));
  ASSERT_NE(connection, nullptr);
  int no_delay = 0;
  socklen_t size = sizeof no_delay;
  ASSERT_EQ(getsockopt(static_cast<int>(connection->Sock), IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
  // The option reads back as some nonzero value when set, not necessarily 1.
  EXPECT_NE(no_delay, 0);
  HttpClose(std::move(connection));
  close(listener);
}

TEST(HttpTargetTest, SchemeHostAndPort) {
  struct TCase {
    const char* Url;
    bool Secure;
    const char* Host;
    uint16_t Port;
  };
  const TCase cases[] = {
      {"example.com", false, "example.com", 80},
      {"example.com:8080", false, "example.com", 8080},
      {"https://example.com", true, "example.com", 443},
      {"HTTPS://example.com:8443", true, "example.com", 8443},
      {"http://example.com", false, "example.com", 80},
      {"Http://10.0.0.1:81", false, "10.0.0.1", 81},
      {"https://", true, "", 443},
      {"https://h:x", true, "h", 0},
      {"h:65617", false, "h", 81},
      {"httpsx://h", false, "httpsx", 0},
      {"[::1]", false, "[::1]", 80},
      {"[::1]:8080", false, "[::1]", 8080},
      {"https://[2001:db8::1]:8443", true, "[2001:db8::1]", 8443},
      {"https://[::1]", true, "[::1]", 443},
      {"[::1]x:81", false, "[::1]x", 81},
      {"[::1", false, "[::1", 80},
      {"[::1]:x", false, "[::1]", 0},
  };
  for (const TCase& c : cases) {
    const THTTPTarget target = HttpTarget(c.Url);
    EXPECT_EQ(target.Secure, c.Secure) << c.Url;
    EXPECT_EQ(target.Host, c.Host) << c.Url;
    EXPECT_EQ(target.Port, c.Port) << c.Url;
  }
}

}  // namespace
