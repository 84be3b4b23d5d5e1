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

TEST(DottedQuadTest, ShapeAndRange) {
  struct Case {
    const char* text;
    bool quad;
  };
  const Case cases[] = {
      {"1.2.3.4", true},    {"192.168.100.200", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
      {"1.2.3", false},     {"1.2.3.4.5", false},      {"a.b.c.d", false},   {"localhost", false},
      {"1..2.3", false},    {"1.2.3.", false},         {".1.2.3", false},    {"1.2.3.256", false},
      {"999.1.1.1", false}, {"1.2.3.4 ", false},       {"0001.2.3.4", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDottedQuad(c.text), c.quad) << c.text;
}

TEST(DottedQuadTest, AddressOfAnyText) {
  struct Case {
    std::string text;
    std::vector<int> address;
  };
  const std::vector<int> none = {0, 0, 0, 0};
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"192.168.100.200", {192, 168, 100, 200}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"127.0.0.010", {127, 0, 0, 10}},  // decimal, never octal
      {"0001.2.3.4", {1, 2, 3, 4}},
      {"1.2.3.4.5.6", none},
      {"1.2.3.4.5.6.7.8.9.10.11.12", none},
      {"127.0.0.0256", none},
      {"1.2.3.256", none},
      {"99999999999.1", none},
      {"1..2.3", none},
      {"1.2.3.", none},
      {"a.b.c.d", none},
      {"1.2.3.4x", none},
      {"", none},
      {std::string(5000, '.'), none},
      {std::string(5000, '9'), none},
  };
  for (const Case& c : cases) {
    uint8_t address[4] = {7, 7, 7, 7};
    DottedQuadToAddress(c.text, address);
    EXPECT_EQ(std::vector<int>(address, address + 4), c.address) << c.text;
  }
}

TEST(ResolveHostTest, DottedQuadNeedsNoResolver) {
  const TSocketAddress address = ResolveHost("10.0.0.200", 80);
  EXPECT_EQ(std::vector<int>(address.Address, address.Address + 4), (std::vector<int>{10, 0, 0, 200}));
  EXPECT_EQ(address.Port[0], 0);
  EXPECT_EQ(address.Port[1], 80);
  const TSocketAddress high = ResolveHost("127.0.0.1", 0x1F90);
  EXPECT_EQ(high.Port[0], 0x1F);
  EXPECT_EQ(high.Port[1], 0x90);
}

TEST(ResolveHostTest, UnknownNameAndBadQuadGiveZeroAddress) {
  // A text shaped like a dotted quad never reaches the resolver, which
  // would read "0256" as octal and "1..2.3" in its own way.
  for (const char* host :
       {"no-such-host.invalid", "1.2.3.256", "1..2.3", "127.0.0.0256", "127.0.0.0400", "0.0.0.0"}) {
    const TSocketAddress address = ResolveHost(host, 80);
    EXPECT_EQ(std::vector<int>(address.Address, address.Address + 4), (std::vector<int>{0, 0, 0, 0})) << host;
  }
}

TEST(ResolveHostTest, LocalhostResolves) {
  const TSocketAddress address = ResolveHost("localhost", 80);
  EXPECT_EQ(address.Address[0], 127);
}

}  // namespace
