/*
 * Checks how texts shaped like IPv4 addresses are told from host names and turned into four bytes.
 * Two tables run through IsDottedQuad and DottedQuadToAddress, and the ResolveHost tests then
 * check the same rules from the caller's side, along with the byte order of the port. A refused
 * quad and an unknown name both end as the address 0.0.0.0.
 */
#include "client/http/address.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DottedQuadTest, ShapeAndRange) {
  struct Case {
    const char* text;
    bool quad;
  };
  // The range applies to a part's value and not to its digit count, so "0001" passes while "256"
  // does not.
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
    // The sevens show that a refused text really has its address overwritten with zeros and not
    // just left alone.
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
  // A port above 255 is needed to see both bytes: 0x1F90 (8080) is stored high byte first, as 0x1F
  // then 0x90.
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
  // The whole 127.x.x.x block is loopback, so the first byte is enough.
  EXPECT_EQ(address.Address[0], 127);
}

}  // namespace
