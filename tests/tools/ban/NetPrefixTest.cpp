#include "ban/NetPrefix.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// What reaches the firewall is the canonical text made from the bytes:
// anything else read from a log or a command line is refused.
TEST(NetPrefixTest, ReadsAddressesAndPrefixesIntoTheirCanonicalText) {
  struct stCase {
    const char* pszText;
    const char* pszCanonical;  // "": refused
  };
  // An IPv4-mapped address is read as IPv4 with 96 taken off its prefix length: /120 gives /24,
  // while /64 would fall below zero and is refused.
  const stCase cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.7/32", "192.0.2.7"},
      {"192.0.2.9/24", "192.0.2.0/24"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"2001:db8:0:1:2:3:4:5/64", "2001:db8:0:1::/64"},
      {"::1", "::1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7/120", "192.0.2.0/24"},
      {"::ffff:192.0.2.7/64", ""},
      {"192.0.2.300", ""},
      {"192.0.2", ""},
      {"192.0.2.7/33", ""},
      {"192.0.2.7/", ""},
      {"192.0.2.7/024", ""},
      {"192.0.2.7/+24", ""},
      {"192.0.2.7/24/8", ""},
      {" 192.0.2.7", ""},
      {"192.0.2.7 ", ""},
      {"fe80::1%eth0", ""},
      {"2001:db8::1/129", ""},
      {"example.org", ""},
      {"192.0.2.7; flush ruleset", ""},
      {"192.0.2.7 }\ndelete table inet crackhost", ""},
      {"", ""},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszText);
    CNetPrefix prefix;
    bool bRead = CNetPrefix::Parse(c.pszText, prefix);
    EXPECT_EQ(c.pszCanonical[0] != '\0', bRead);
    EXPECT_EQ(c.pszCanonical, prefix.ToString());
  }
  CNetPrefix prefix;
  // The 14 bytes are nine of address, a zero byte and four more; a parse that stopped at the zero
  // byte would accept them.
  EXPECT_FALSE(CNetPrefix::Parse(std::string("192.0.2.7\0junk", 14), prefix));
}

TEST(NetPrefixTest, ContainsAndOverlaps) {
  auto P = [](const char* pszText) {
    CNetPrefix prefix;
    EXPECT_TRUE(CNetPrefix::Parse(pszText, prefix)) << pszText;
    return prefix;
  };
  EXPECT_TRUE(P("192.0.2.0/24").Contains(P("192.0.2.7")));
  EXPECT_TRUE(P("192.0.2.0/24").Contains(P("192.0.2.128/25")));
  EXPECT_TRUE(P("192.0.2.7").Contains(P("192.0.2.7")));
  EXPECT_FALSE(P("192.0.2.7").Contains(P("192.0.2.0/24")));
  EXPECT_TRUE(P("192.0.2.7").Overlaps(P("192.0.2.0/24")));
  EXPECT_FALSE(P("192.0.2.0/25").Overlaps(P("192.0.2.128/25")));
  // Families do not mix: even the prefix of all IPv4 holds no IPv6 address.
  EXPECT_FALSE(P("0.0.0.0/0").Contains(P("::1")));
  EXPECT_TRUE(P("2001:db8::/32").Contains(P("2001:db8:ffff::1")));
  EXPECT_EQ("192.0.2.0/24", P("192.0.2.7").Truncated(24).ToString());
  EXPECT_EQ("2001:db8:1:2::/64", P("2001:db8:1:2:3::9").Truncated(64).ToString());
  // A length of 40 is beyond the 32 bits of this address and changes nothing.
  EXPECT_EQ("192.0.2.7", P("192.0.2.7").Truncated(40).ToString());
}

}  // namespace
