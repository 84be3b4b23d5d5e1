/*
 * Checks how host texts become address bytes, from the two text parsers up to ResolveHost, which
 * chooses between them and the platform's resolver. Most cases are refusals: the parsers must turn
 * down near misses, and ResolveHost must then give an all-zero address. Only
 * "no-such-host.invalid" and "localhost" reach the resolver, so those two cases depend on the
 * machine's name lookup.
 */
#include "client/http/address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

TEST(DottedQuadTest, ShapeAndRange) {
  struct TCase {
    const char* Text;
    bool Quad;
  };
  const TCase cases[] = {
      {"1.2.3.4", true},    {"192.168.100.200", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
      {"1.2.3", false},     {"1.2.3.4.5", false},      {"a.b.c.d", false},   {"localhost", false},
      {"1..2.3", false},    {"1.2.3.", false},         {".1.2.3", false},    {"1.2.3.256", false},
      {"999.1.1.1", false}, {"1.2.3.4 ", false},       {"0001.2.3.4", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsDottedQuad(c.Text), c.Quad) << c.Text;
}

TEST(DottedQuadTest, AddressOfAnyText) {
  struct TCase {
    std::string Text;
    std::vector<int> Address;
  };
  const std::vector<int> none = {0, 0, 0, 0};
  const TCase cases[] = {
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
  for (const TCase& c : cases) {
    // Filled with sevens so that the zeros expected for a refused text prove that the function
    // wrote them.
    uint8_t address[4] = {7, 7, 7, 7};
    DottedQuadToAddress(c.Text, address);
    EXPECT_EQ(std::vector<int>(address, address + 4), c.Address) << c.Text;
  }
}

TEST(ResolveHostTest, DottedQuadNeedsNoResolver) {
  const TSocketAddress address = ResolveHost("10.0.0.200", 80);
  EXPECT_EQ(std::vector<int>(address.Address, address.Address + 4), (std::vector<int>{10, 0, 0, 200}));
  EXPECT_EQ(address.Port[0], 0);
  EXPECT_EQ(address.Port[1], 80);
  // 0x1F90 is port 8080. Its two bytes differ, so a swap of the order, high byte first, would
  // show.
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

TEST(Ipv6TextTest, GroupsGapsAndDottedQuads) {
  struct TCase {
    std::string Text;
    bool Address;
    std::vector<int> Bytes;
  };
  // The value each buffer starts with: a refused text must leave all 16 bytes as they were, even
  // when some groups were read before the fault was found.
  const std::vector<int> untouched(16, 7);
  // With a gap, the groups on both sides are counted and zeros fill the rest:
  // "2001:db8::ff00:42:8329" has two before and three after, so three zero groups go between.
  // "1:2:3:4:5:6:7::" has seven and gains one, while "1:2:3:4::5:6:7:8" already has eight and is
  // refused.
  const TCase cases[] = {
      {"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", true, std::vector<int>(16, 0)},
      {"2001:db8::ff00:42:8329",
       true,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}},
      {"2001:0DB8:0000:0000:0000:FF00:0042:8329",
       true,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}},
      {"fe80::", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:7::", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::2:3:4:5:6:7:8", true, {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"::ffff:127.0.0.1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
      {"1:2:3:4:5:6:1.2.3.4", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
      {"", false, untouched},
      {":", false, untouched},
      {":::", false, untouched},
      {"1::2::3", false, untouched},
      {"1:::2", false, untouched},
      {":1::2", false, untouched},
      {"1::2:", false, untouched},
      {"1:2:3:4:5:6:7", false, untouched},
      {"1:2:3:4:5:6:7:8:9", false, untouched},
      {"1:2:3:4::5:6:7:8", false, untouched},  // "::" stands for one group at least
      {"12345::", false, untouched},
      {"g::", false, untouched},
      {"::1.2.3.4:5", false, untouched},  // a dotted quad only at the end
      {"1.2.3.4::", false, untouched},
      {"::1.2.3.256", false, untouched},
      {"1:2:3:4:5:6:7:1.2.3.4", false, untouched},
      {"fe80::1%eth0", false, untouched},
      {"[::1]", false, untouched},
      {std::string(5000, ':'), false, untouched},
      {std::string(5000, '1') + "::", false, untouched},
  };
  for (const TCase& c : cases) {
    uint8_t address[16];
    std::fill(std::begin(address), std::end(address), 7);
    // The text is cut to 40 bytes in the failure message because two cases are 5000 bytes or
    // longer.
    EXPECT_EQ(Ipv6TextToAddress(c.Text, address), c.Address) << c.Text.substr(0, 40);
    EXPECT_EQ(std::vector<int>(address, address + 16), c.Bytes) << c.Text.substr(0, 40);
  }
}

TEST(ResolveHostTest, BracketedIpv6AddressNeedsNoResolver) {
  const TSocketAddress loopback = ResolveHost("[::1]", 8080);
  EXPECT_EQ(loopback.Family, TAddressFamily::IPv6);
  EXPECT_EQ(loopback.Address[15], 1);
  EXPECT_EQ(loopback.Port[0], 0x1F);
  EXPECT_EQ(loopback.Port[1], 0x90);
  EXPECT_FALSE(IsUnresolved(loopback));
  for (const char* host :
       {"[::]", "[]", "[", "[::1", "[::1]x", "[localhost]", "[127.0.0.1]", "[fe80::1%eth0]"}) {
    std::string problem;
    const TSocketAddress address = ResolveHost(host, 80, &problem);
    EXPECT_TRUE(IsUnresolved(address)) << host;
    // The resolver is not asked for a host that begins with "[", so the text comes from the
    // failure kind that ResolveHost starts with.
    EXPECT_EQ(problem, "host not found") << host;
  }
}

TEST(ResolveHostTest, LocalhostResolves) {
  const TSocketAddress address = ResolveHost("localhost", 80);
  // Only the first byte is compared, so any IPv4 loopback address that the machine gives for the
  // name will do.
  EXPECT_EQ(address.Address[0], 127);
}

}  // namespace
