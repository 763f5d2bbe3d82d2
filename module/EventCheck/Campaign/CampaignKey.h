#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The keys of the campaign checks' records: 64-bit numbers, well mixed
// (CCompactKeyTable takes their low bits as they are) and never 0, made
// from addresses, prefixes, user names and hosts. Distinct inputs give
// distinct keys but for a chance of one in 2^64 per pair.
namespace campaign {

// A source address as its 16 bytes: an IPv4 address as the IPv4-mapped
// IPv6 address (::ffff:a.b.c.d), so both spellings are one address.
struct stNetAddress {
  uint8_t bytes[16] = {};
  bool bIpv4 = false;
};

// Reads an address as sshd writes it: dotted quad, or IPv6 in any textual
// form, with or without a zone ("%eth0", dropped). False for anything else.
bool ParseAddress(const std::string& strAddress, stNetAddress& address);

// The prefix the address belongs to as the checks group them, an IPv4 /24
// or an IPv6 /64, in its canonical text: "192.0.2.0/24", "2001:db8:5::/64".
std::string PrefixText(const stNetAddress& address);

// Mixes 64 bits into a key (never 0).
uint64_t Mix(uint64_t nValue);
// A key of text (a user name, a host); `nSeed` tells apart what the text
// names.
uint64_t TextKey(std::string_view svText, uint64_t nSeed);
// The key of an address, and of its prefix, on a host (the host's key, 0
// when hosts are not told apart).
uint64_t AddressKey(const stNetAddress& address, uint64_t nHostKey);
uint64_t PrefixKey(const stNetAddress& address, uint64_t nHostKey);
// The key of two keys together.
uint64_t PairKey(uint64_t nFirst, uint64_t nSecond);

}  // namespace campaign
