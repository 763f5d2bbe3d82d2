/*
 * Turns address text into 16 bytes, and addresses, prefixes, names and pairs into 64-bit keys for
 * the campaign checks' tables. ParseAddress has to succeed first, since the prefix and key
 * functions trust its bytes and bIpv4 flag. Every key leaves through Mix, which keeps it nonzero.
 * Nothing is shared between calls but constants.
 */
#include "EventCheck/Campaign/CampaignKey.h"

#include <arpa/inet.h>

#include <cstring>

namespace campaign {

namespace {

// What a key is made of, so that an address, a prefix and a pair of the
// same bits give different keys.
const uint64_t kAddressSeed = 0x6a09e667f3bcc908ull;
const uint64_t kPrefixSeed = 0xbb67ae8584caa73bull;
const uint64_t kPairSeed = 0x3c6ef372fe94f82bull;

uint64_t Bytes64(const uint8_t* pBytes) {
  uint64_t nValue = 0;
  for (int i = 0; i < 8; ++i) nValue = (nValue << 8) | pBytes[i];
  return nValue;
}

}  // namespace

bool ParseAddress(const std::string& strAddress, stNetAddress& address) {
  std::string strText = strAddress;
  const size_t nZone = strText.find('%');
  if (nZone != std::string::npos) strText.resize(nZone);
  // The IPv4 branch writes only bytes 10 to 15 and relies on this reset for the zeros before them.
  address = stNetAddress();
  in_addr v4;
  if (inet_pton(AF_INET, strText.c_str(), &v4) == 1) {
    address.bytes[10] = 0xff;
    address.bytes[11] = 0xff;
    memcpy(address.bytes + 12, &v4, 4);
    address.bIpv4 = true;
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, strText.c_str(), &v6) != 1) return false;
  memcpy(address.bytes, &v6, 16);
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  address.bIpv4 = memcmp(address.bytes, kMapped, 12) == 0;
  return true;
}

std::string PrefixText(const stNetAddress& address) {
  char szText[INET6_ADDRSTRLEN + 8];
  if (address.bIpv4) {
    in_addr v4;
    uint8_t bytes[4] = {address.bytes[12], address.bytes[13], address.bytes[14], 0};
    memcpy(&v4, bytes, 4);
    if (inet_ntop(AF_INET, &v4, szText, sizeof(szText)) == nullptr) return "";
    return std::string(szText) + "/24";
  }
  in6_addr v6;
  uint8_t bytes[16] = {};
  memcpy(bytes, address.bytes, 8);
  memcpy(&v6, bytes, 16);
  if (inet_ntop(AF_INET6, &v6, szText, sizeof(szText)) == nullptr) return "";
  return std::string(szText) + "/64";
}

uint64_t Mix(uint64_t nValue) {
  // splitmix64's finaliser: every bit of the input moves every bit out.
  uint64_t z = nValue + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  // CCompactKeyTable marks an empty slot with key 0, so a result of 0 becomes 1.
  return z == 0 ? 1 : z;
}

// Empty text still gives a nonzero key, so a caller that wants host key 0 must pass 0 itself.
uint64_t TextKey(std::string_view svText, uint64_t nSeed) {
  uint64_t nHash = 14695981039346656037ull ^ nSeed;
  for (unsigned char c : svText) nHash = (nHash ^ c) * 1099511628211ull;
  return Mix(nHash ^ svText.size());
}

uint64_t AddressKey(const stNetAddress& address, uint64_t nHostKey) {
  // The first half is mixed before the second joins it, so swapped halves give another key. Host
  // key 0 adds nothing.
  return Mix(Mix(Bytes64(address.bytes) ^ kAddressSeed) ^ Bytes64(address.bytes + 8) ^
             (nHostKey * 0x9e3779b97f4a7c15ull));
}

uint64_t PrefixKey(const stNetAddress& address, uint64_t nHostKey) {
  // The /24 of an IPv4 address is its first 3 bytes; the /64 of an IPv6
  // one its first 8.
  uint64_t nPrefix = address.bIpv4 ? (static_cast<uint64_t>(address.bytes[12]) << 16) |
                                         (static_cast<uint64_t>(address.bytes[13]) << 8) |
                                         address.bytes[14]
                                   : Bytes64(address.bytes);
  return Mix(Mix(nPrefix ^ (address.bIpv4 ? kPrefixSeed : ~kPrefixSeed)) ^
             (nHostKey * 0x9e3779b97f4a7c15ull));
}

uint64_t PairKey(uint64_t nFirst, uint64_t nSecond) {
  // Order counts: CDistinctCounter passes the group first, then the member.
  return Mix(Mix(nFirst ^ kPairSeed) ^ (nSecond * 0xc2b2ae3d27d4eb4full));
}

}  // namespace campaign
