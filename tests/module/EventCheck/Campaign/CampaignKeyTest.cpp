/*
 * Feeds textual addresses to the parser and checks the prefix text and the keys made from the
 * result. Keys are compared only with each other, so the tests fix which inputs must agree or
 * differ, not the values.
 */
#include "EventCheck/Campaign/CampaignKey.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CampaignKeyTest, ReadsAddressesAndNamesTheirPrefixes) {
  struct stCase {
    const char* pszAddress;
    bool bOk;
    const char* pszPrefix;
  };
  // An IPv4 address is named by its /24 and an IPv6 one by its /64. In 2001:db8:5:1::7 the fourth
  // group, 1, lies within the 64 bits and stays, while fe80::1%eth0 loses its zone.
  const stCase cases[] = {
      {"192.0.2.7", true, "192.0.2.0/24"},
      {"192.0.2.255", true, "192.0.2.0/24"},
      {"::ffff:192.0.2.7", true, "192.0.2.0/24"},
      {"2001:db8:5::1", true, "2001:db8:5::/64"},
      {"2001:db8:5:0:ffff:ffff:ffff:ffff", true, "2001:db8:5::/64"},
      {"2001:DB8:5:1::7", true, "2001:db8:5:1::/64"},
      {"fe80::1%eth0", true, "fe80::/64"},
      {"::1", true, "::/64"},
      {"", false, ""},
      {"gw.example.net", false, ""},
      {"192.0.2", false, ""},
      {"203.0.113.0/24", false, ""},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszAddress);
    campaign::stNetAddress address;
    ASSERT_EQ(c.bOk, campaign::ParseAddress(c.pszAddress, address));
    if (c.bOk) {
      EXPECT_EQ(c.pszPrefix, campaign::PrefixText(address));
    }
  }
}

// Two spellings of one address are one key, and one prefix; other
// addresses, hosts and prefixes are other keys.
TEST(CampaignKeyTest, KeysTellApartWhatDiffersOnly) {
  campaign::stNetAddress a, b, c, d;
  ASSERT_TRUE(campaign::ParseAddress("192.0.2.7", a));
  ASSERT_TRUE(campaign::ParseAddress("::ffff:192.0.2.7", b));
  ASSERT_TRUE(campaign::ParseAddress("192.0.2.8", c));
  ASSERT_TRUE(campaign::ParseAddress("192.0.3.7", d));
  EXPECT_EQ(campaign::AddressKey(a, 0), campaign::AddressKey(b, 0));
  EXPECT_NE(campaign::AddressKey(a, 0), campaign::AddressKey(c, 0));
  EXPECT_NE(campaign::AddressKey(a, 0), campaign::AddressKey(a, 5));
  EXPECT_EQ(campaign::PrefixKey(a, 0), campaign::PrefixKey(c, 0));
  EXPECT_NE(campaign::PrefixKey(a, 0), campaign::PrefixKey(d, 0));
  // An address must not collide with its own prefix.
  EXPECT_NE(campaign::PrefixKey(a, 0), campaign::AddressKey(a, 0));
  EXPECT_NE(campaign::TextKey("root", 1), campaign::TextKey("root", 2));
  // A mixer made only of multiplications and xor-shifts would map 0 to 0.
  EXPECT_NE(0u, campaign::Mix(0));
}

}  // namespace
