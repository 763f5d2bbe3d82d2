#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An IPv4 or IPv6 address, or a prefix of one ("192.0.2.0/24",
// "2001:db8::/64"): the only form in which an address from a log line or a
// command line reaches the firewall or the state. Its text is always made
// here from the bytes, never copied from the input. An IPv4-mapped IPv6
// address (::ffff:192.0.2.7) is taken as the IPv4 address. A plain,
// copyable value, ordered by family, bytes, then length.
class CNetPrefix {
 public:
  CNetPrefix() = default;

  // Reads an address ("192.0.2.7", "2001:db8::1") or a prefix
  // ("192.0.2.0/24", "2001:db8::/48"). Bits past the length are cleared, so
  // "192.0.2.9/24" reads as 192.0.2.0/24. True with `prefix` set; false with
  // `prefix` left as it was for anything else (blanks, a zone "%eth0", a
  // length out of range or with a sign, leading zeros or more than three
  // digits).
  static bool Parse(const std::string& strText, CNetPrefix& prefix);

  bool IsValid() const { return m_nFamily != 0; }
  bool IsIpv4() const { return m_nFamily == 4; }
  // 32 for IPv4, 128 for IPv6.
  int MaxLength() const { return IsIpv4() ? 32 : 128; }
  int Length() const { return m_nLength; }
  // True for a whole address (a /32 or /128).
  bool IsAddress() const { return IsValid() && m_nLength == MaxLength(); }

  // This prefix cut to `nLength` bits (no longer than its own length).
  CNetPrefix Truncated(int nLength) const;
  // Whether every address of `other` lies in this prefix (same family).
  bool Contains(const CNetPrefix& other) const;
  // Whether the two share an address: one contains the other.
  bool Overlaps(const CNetPrefix& other) const { return Contains(other) || other.Contains(*this); }

  // The canonical text: the address alone for a whole address, else
  // "address/length"; IPv6 in its shortest form. Empty when not valid.
  std::string ToString() const;

  bool operator<(const CNetPrefix& other) const;
  bool operator==(const CNetPrefix& other) const;
  bool operator!=(const CNetPrefix& other) const { return !(*this == other); }

  // A hash of the family, bytes and length, for hash maps.
  size_t Hash() const;

 private:
  uint8_t m_nFamily = 0;       // 0 none, 4, 6
  uint8_t m_nLength = 0;       // bits
  uint8_t m_szBytes[16] = {};  // IPv4 in the first four
};

struct NetPrefixHash {
  size_t operator()(const CNetPrefix& prefix) const { return prefix.Hash(); }
};
