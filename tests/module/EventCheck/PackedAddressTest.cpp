#include "EventCheck/PackedAddress.h"

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// Only an address's own printing packs: every other spelling of it, and any
// text that is no address, stays text, so that records keyed by text keep
// two spellings apart.
TEST(PackedAddressTest, PacksExactlyThePrintingOfAnAddress) {
  struct stCase {
    const char* pszText;
    stPackedAddress::Family eFamily;
  } const cases[] = {
      {"192.0.2.7", stPackedAddress::kIpv4},
      {"0.0.0.0", stPackedAddress::kIpv4},
      {"255.255.255.255", stPackedAddress::kIpv4},
      {"10.0.0.10", stPackedAddress::kIpv4},
      {"010.0.0.1", stPackedAddress::kNotPacked},
      {"256.0.0.1", stPackedAddress::kNotPacked},
      {"1.2.3", stPackedAddress::kNotPacked},
      {"1.2.3.4.5", stPackedAddress::kNotPacked},
      {"1..2.3", stPackedAddress::kNotPacked},
      {"1.2.3.4 ", stPackedAddress::kNotPacked},
      {"", stPackedAddress::kNotPacked},
      {"web1.example.com", stPackedAddress::kNotPacked},
      {"2001:db8::1", stPackedAddress::kIpv6},
      {"::1", stPackedAddress::kIpv6},
      {"::", stPackedAddress::kIpv6},
      {"1::", stPackedAddress::kIpv6},
      {"2a01:4f8:c17:3a2::1", stPackedAddress::kIpv6},
      {"::ffff:192.0.2.7", stPackedAddress::kIpv6},
      {"::192.0.2.7", stPackedAddress::kIpv6},
      {"2001:db8:0:1:1:1:1:1", stPackedAddress::kIpv6},      // one zero group stays
      {"2001:db8::1:1:1:1:1", stPackedAddress::kNotPacked},  // ... not "::"
      {"1:0:0:2::3", stPackedAddress::kIpv6},                // the longest run
      {"1::2:0:0:0:3", stPackedAddress::kNotPacked},
      {"1::2:0:0:3:4", stPackedAddress::kIpv6},  // the first of equal runs
      {"1:0:0:2::3:4", stPackedAddress::kNotPacked},
      {"2001:db8:0:0:1:0:0:1", stPackedAddress::kNotPacked},
      {"2001:DB8::1", stPackedAddress::kNotPacked},
      {"2001:0db8::1", stPackedAddress::kNotPacked},
      {"::ffff:c000:207", stPackedAddress::kNotPacked},  // printed dotted
      {"fe80::1%eth0", stPackedAddress::kNotPacked},
      {"1:2:3:4:5:6:7:8:9", stPackedAddress::kNotPacked},
      {"1::2::3", stPackedAddress::kNotPacked},
      {":1::2", stPackedAddress::kNotPacked},
      {"1:2:", stPackedAddress::kNotPacked},
      {":::", stPackedAddress::kNotPacked},
      {"12345::", stPackedAddress::kNotPacked},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszText);
    stPackedAddress address;
    EXPECT_EQ(c.eFamily != stPackedAddress::kNotPacked, PackAddress(c.pszText, address));
    EXPECT_EQ(c.eFamily, address.eFamily);
    std::string strText = "left over";
    RenderAddress(address, strText);
    EXPECT_EQ(c.eFamily == stPackedAddress::kNotPacked ? "" : c.pszText, strText);
  }
}

// The printing is the C library's, as sshd's lines give it: any address,
// zero groups in every arrangement included, prints as inet_ntop prints it
// and packs back to itself; no other text packs.
TEST(PackedAddressTest, PrintsAsTheCLibraryDoes) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    stPackedAddress address;
    address.eFamily = i % 5 == 0 ? stPackedAddress::kIpv4 : stPackedAddress::kIpv6;
    const int nBytes = address.eFamily == stPackedAddress::kIpv4 ? 4 : 16;
    for (int j = 0; j < nBytes; j += 2) {
      // Groups are zero half the time, so that runs of every length occur.
      const uint64_t nDraw = random();
      const bool bZero = nDraw % 2 == 0;
      address.bytes[j] = bZero ? 0 : static_cast<uint8_t>(nDraw >> 8);
      address.bytes[j + 1] = bZero ? 0 : static_cast<uint8_t>(nDraw >> 16);
    }
    if (i % 7 == 0 && address.eFamily == stPackedAddress::kIpv6) {
      memset(address.bytes, 0, 10);  // IPv4-mapped, or compatible
      address.bytes[10] = address.bytes[11] = i % 2 == 0 ? 0xff : 0;
    }
    char szExpected[INET6_ADDRSTRLEN];
    ASSERT_NE(nullptr, inet_ntop(address.eFamily == stPackedAddress::kIpv4 ? AF_INET : AF_INET6,
                                 address.bytes, szExpected, sizeof(szExpected)));
    std::string strText;
    RenderAddress(address, strText);
    ASSERT_EQ(szExpected, strText);
    stPackedAddress packed;
    ASSERT_TRUE(PackAddress(strText, packed)) << strText;
    EXPECT_EQ(address.eFamily, packed.eFamily);
    EXPECT_EQ(0, memcmp(address.bytes, packed.bytes, sizeof(packed.bytes))) << strText;
    // A text a byte away packs only when it is itself an address's printing.
    static const char kAlphabet[] = "0123456789abcdefA:.";
    for (int nEdit = 0; nEdit < 3; ++nEdit) {
      std::string strEdited = strText;
      const size_t nAt = random() % (strEdited.size() + 1);
      const char cByte = kAlphabet[random() % (sizeof(kAlphabet) - 1)];
      if (nEdit == 0 && nAt < strEdited.size()) strEdited[nAt] = cByte;
      if (nEdit == 1) strEdited.insert(nAt, 1, cByte);
      if (nEdit == 2 && nAt < strEdited.size()) strEdited.erase(nAt, 1);
      stPackedAddress edited;
      if (!PackAddress(strEdited, edited)) continue;
      std::string strPrinted;
      RenderAddress(edited, strPrinted);
      EXPECT_EQ(strEdited, strPrinted);
    }
  }
}

}  // namespace
