#pragma once

#include <string>
#include <vector>

#include "ban/NetPrefix.h"

// The addresses that are never banned: the configured ignoreip entries,
// the loopback addresses 127.0.0.1 and ::1, and the addresses of this
// host's own interfaces. The rest of 127.0.0.0/8 is not ignored: only this
// host can send from it, and it is what a test of the policy on one host
// attacks from. Not thread-safe: owned by one thread.
class CIgnoreList {
 public:
  CIgnoreList() = default;
  // With `vecConfigured` and loopback; the own addresses only once
  // ReadOwnAddresses ran.
  explicit CIgnoreList(const std::vector<CNetPrefix>& vecConfigured);

  // Reads the addresses of this host's interfaces again (getifaddrs),
  // replacing those read before. False with `strError` set, and the old ones
  // kept, when the system does not tell them.
  bool ReadOwnAddresses(std::string& strError);
  // Makes the own addresses these (for tests and for a caller that knows).
  void SetOwnAddresses(const std::vector<CNetPrefix>& vecOwn) { m_vecOwn = vecOwn; }

  // Whether `address` (or the whole of a prefix) lies in an ignored entry:
  // true with `strWhy` set to that entry ("ignoreip 192.0.2.0/24",
  // "loopback 127.0.0.1", "this host's address 192.0.2.5").
  bool Covers(const CNetPrefix& address, std::string& strWhy) const;
  // Whether any ignored address lies in `prefix` or `prefix` lies in an
  // ignored one: banning it would ban an ignored address. `strWhy` as Covers.
  bool Overlaps(const CNetPrefix& prefix, std::string& strWhy) const;

 private:
  bool Find(const CNetPrefix& prefix, bool bOverlap, std::string& strWhy) const;

  std::vector<CNetPrefix> m_vecConfigured;
  std::vector<CNetPrefix> m_vecLoopback;
  std::vector<CNetPrefix> m_vecOwn;
};
