#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A source address as the 16 bytes that hold any IP address, so that the
// per-address and connection records find addresses by number instead of
// by text. The records are keyed by the address text exactly as it came
// from the line (two spellings of one IPv6 address are two addresses), so
// only a text that is the address's own printing is packed; any other
// (leading zeros, capitals, a zone, no address at all) is kept as text by
// the record's owner. A plain copyable value.
struct stPackedAddress {
  enum Family : uint8_t { kNotPacked = 0, kIpv4, kIpv6 };

  Family eFamily = kNotPacked;
  // An IPv4 address in the first 4 bytes, an IPv6 address in all 16, in
  // network order; zero elsewhere.
  uint8_t bytes[16] = {};
};

// True, with `address` filled, when `strText` is exactly what RenderAddress
// writes for an address: an IPv4 address in dotted decimal without leading
// zeros, an IPv6 address in lower-case hexadecimal groups without leading
// zeros, its longest run of two or more zero groups (the first of equal
// runs) written "::", and an IPv4-mapped or IPv4-compatible one with its
// last 32 bits in dotted decimal, as the C library's inet_ntop and so sshd
// print them. False, with `address` not packed, for any other text.
bool PackAddress(std::string_view strText, stPackedAddress& address);

// The text of a packed address, into `strText`; empty when not packed.
void RenderAddress(const stPackedAddress& address, std::string& strText);
